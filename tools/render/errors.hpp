#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zarn {

// The text with control characters written as escapes (\n, \t, \x1b), so a
// message naming a path or a script stays one line whatever they hold.
inline std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    } else {
      out += c;
    }
  }
  return out;
}

// Something wrong with the command line, found before anything is written: exit code 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(std::string_view message) : std::runtime_error(printable(message)) {}
};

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
