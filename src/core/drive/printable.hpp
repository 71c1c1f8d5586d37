#pragma once

#include <string>
#include <string_view>

namespace zarn {

// The text with control characters written as escapes (\n, \t, \x1b), so a
// message naming a path or a script stays one line whatever they hold.
// Escaping twice gives the same text: an escape holds no control character.
std::string printable(std::string_view text);

}  // namespace zarn
