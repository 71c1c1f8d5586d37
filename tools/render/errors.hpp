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

// A file that cannot be opened, written or put in place: exit code 1.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(std::string_view message) : std::runtime_error(printable(message)) {}
};

}  // namespace zarn
