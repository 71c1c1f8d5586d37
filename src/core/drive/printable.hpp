#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn {

// The text with what a terminal would act on written as escapes, so a
// message naming a path, a key or a script stays one line and shows what it
// holds: \n and \t, other C0 controls and DEL as \x1b, C1 controls (U+0080 to
// U+009F, such as the CSI U+009B) and the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, which reorder what
// follows) as \u009b, and bytes that are no UTF-8 as \xff. The result is
// valid UTF-8, and escaping twice gives the same text.
std::string printable(std::string_view text);

// Whether the text holds a character printable() escapes: the names a
// definition gives (the drive's, the modes', the notches') refuse them.
bool holds_control(std::string_view text);

// A piece of text as a message quotes it: the first `bytes` of a longer one
// and "...", cut where no UTF-8 character is split, so a 1 MB key or a 50 MB
// script step does not make a 1 MB message.
inline constexpr std::size_t kShownBytes = 40;
std::string shown(std::string_view text, std::size_t bytes = kShownBytes);

// The longest start of the text of at most `bytes` that splits no UTF-8
// character: where a fixed buffer cuts a message.
std::string_view cut_at_character(std::string_view text, std::size_t bytes);

}  // namespace zarn
