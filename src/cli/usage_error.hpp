#pragma once

#include <stdexcept>
#include <string_view>

#include "drive/printable.hpp"

namespace zarn {

// A command line that asks for something the program does not have, found
// before anything is written: exit code 2. The message is one line, control
// characters escaped, whatever the path or the script it quotes holds.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(std::string_view message) : std::runtime_error(printable(message)) {}
};

}  // namespace zarn
