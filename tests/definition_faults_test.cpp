// Definitions built to break the loader or what plays them: too deep, too
// large, too small, too long. Each is refused at load with its place, or
// plays.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "drive/definition_nesting.hpp"
#include "drive/drive_definition.hpp"

namespace zarn {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}

// Nesting deeper than the bound is refused before the parser can recurse on it,
// whatever nests: dotted keys, headers, arrays, inline tables. 200 000 levels
// overflow an 8 MB stack in the parser; here they are one line of the loader.
TEST(DefinitionNesting, TooDeepIsRefusedWithItsPlaceBeforeParsing) {
  const struct {
    std::string text;
    std::string message;
  } kCases[] = {
      {cat("x", repeated(".x", 200'000), " = 1\n"), "deep.toml:1:130: nests deeper than 64 levels"},
      {cat("name = \"a\"\n[x", repeated(".x", 200'000), "]\n"), "deep.toml:2:129: nests deeper than 64 levels"},
      {cat("a = ", repeated("[", 100'000)), "deep.toml:1:69: nests deeper than 64 levels"},
      {cat("a = ", repeated("{b=", 70), "1", repeated("}", 70)), "deep.toml:1:197: nests deeper than 64 levels"},
      // Columns count characters, as the parser's do.
      {cat("\"\u00e9\u00e9\" = 1\n\u00e9", repeated(".x", 65)), "deep.toml:2:130: nests deeper than 64 levels"},
  };
  for (const auto& c : kCases) {
    DriveDefinition drive;
    const std::string message = load_drive_definition(c.text, "deep.toml", drive);
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.text.substr(0, 80);
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

// Up to the bound the text goes on to the parser; dots and brackets in
// strings and comments are no nesting.
TEST(DefinitionNesting, WhatIsNotNestingIsNotCounted) {
  EXPECT_FALSE(too_deep_nesting(cat("x", repeated(".x", 64), " = 1")));
  EXPECT_TRUE(too_deep_nesting(cat("x", repeated(".x", 65), " = 1")));
  EXPECT_FALSE(too_deep_nesting(repeated("[", 64)));
  const std::string_view kNotNesting[] = {
      "a = \"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"",
      "a = '.................................................................'",
      "a = \"\"\"\n.................................................................\\\"\"\"\"\n",
      "a = '''\n[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n'''",
      "# {{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{",
      "a = [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5, 14.5, 15.5, 16.5, 17.5, "
      "18.5, 19.5, 20.5, 21.5, 22.5, 23.5, 24.5, 25.5, 26.5, 27.5, 28.5, 29.5, 30.5, 31.5, 32.5, 33.5, "
      "34.5, 35.5, 36.5, 37.5, 38.5, 39.5, 40.5, 41.5, 42.5, 43.5, 44.5, 45.5, 46.5, 47.5, 48.5, 49.5, "
      "50.5, 51.5, 52.5, 53.5, 54.5, 55.5, 56.5, 57.5, 58.5, 59.5, 60.5, 61.5, 62.5, 63.5, 64.5, 65.5]",
  };
  for (const std::string_view text : kNotNesting) EXPECT_FALSE(too_deep_nesting(text)) << text;
  // The built-in and a definition written out are far inside it.
  EXPECT_FALSE(too_deep_nesting(builtin_drive_text()));
  EXPECT_FALSE(too_deep_nesting(write_drive_definition(builtin_drive())));
}

}  // namespace
}  // namespace zarn
