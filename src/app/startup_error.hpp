#pragma once

#include <stdexcept>

namespace zarn {

// A failure before the program runs; its text is shown to the user as it is.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarn
