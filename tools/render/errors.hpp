#pragma once

#include <stdexcept>
#include <string_view>

#include "cli/usage_error.hpp"
#include "drive/printable.hpp"

namespace zarn {

// A run that cannot go on once it has begun: exit code 1, with one line.
class RunError : public std::runtime_error {
 public:
  explicit RunError(std::string_view message) : std::runtime_error(printable(message)) {}
};

// A file that cannot be opened, written or put in place.
class OutputError : public RunError {
 public:
  using RunError::RunError;
};

// cairo or FFmpeg failed at what it was asked: the message ends with the
// library's own words (cairo's status string, FFmpeg's error text).
class LibraryError : public RunError {
 public:
  using RunError::RunError;
};

}  // namespace zarn
