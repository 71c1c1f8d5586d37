#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zarn {

// Checks of a definition's text before the TOML library parses it: what its
// recursion or its build's number parser would get wrong, refused in one pass.

// The deepest a definition may nest: tables and arrays open at once plus the
// dots of the key in hand. toml++ reads dotted keys and [a.b.c] headers one
// stack frame a level, past its own limit: about 10 000 levels overflow the
// WebAssembly stack, 30 000 a 1 MiB thread's. A definition needs 4 (a mode's
// carrier steps, each an inline table in an array); 64 leaves room for any
// and takes a few kilobytes of stack everywhere.
inline constexpr int kMaxDefinitionNesting = 64;

// Where text nests deeper, line and column from 1 as toml++ counts them
// (columns in characters).
struct TextPosition {
  std::size_t line;
  std::size_t column;
};

// The first place text nests deeper than kMaxDefinitionNesting, found in one
// pass without recursion, strings and comments skipped; none when it does not.
// It reads TOML's layout only: the parser still judges the text after it.
std::optional<TextPosition> too_deep_nesting(std::string_view text);

// The smallest size of number a definition may hold, 0 aside. The page's
// TOML library reads numbers through its C library's strtod, which refuses
// subnormal ones (below 2.2e-308) that the native builds' from_chars takes:
// refused in every build before either parser sees them, a definition means
// the same everywhere. No drive needs a number near either.
inline constexpr int kMinNumberExponent = -300;  // 1e-300

// The first float in text (a TOML float outside strings and comments) that is
// not 0 and smaller in size than 1e-300, with its text; none when there is none.
// Decided on its decimal digits alone, the same in every build.
struct SmallNumber {
  TextPosition position;
  std::string_view text;
};
std::optional<SmallNumber> too_small_number(std::string_view text);

}  // namespace zarn
