#pragma once

#include <stdexcept>

namespace zarn {

// Something wrong with the command line, found before anything is written: exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened, written or put in place: exit code 1.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarn
