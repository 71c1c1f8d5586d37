// Definitions built to break the loader or what plays them: too deep, too
// large, too small, too long. Each is refused at load with its place, or
// plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drive/definition_bounds.hpp"
#include "drive/definition_prescan.hpp"
#include "drive/drive_definition.hpp"
#include "drive/drive_model.hpp"
#include "drive/printable.hpp"
#include "zarn/zarn.h"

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


// The drive the faults were found on: two modes, a note and a synchronous one.
constexpr std::string_view kTwoModes = R"(name = "t"
description = ""
[lever]
powering = 5
braking = 6
effort_per_notch = 0.2
gain = "signed-sqrt"
[speed]
traction = 2.6
resistance_speed = 130
step = 0.1
[display]
unit = ""
unit_per_speed = 1.0
speed_full_scale = 130
ramp_gain = 2.5
[modulation]
full_speed = 130
[notes]
divisor = 108
[[modes]]
name = "m"
from = 0
segments = 54
note = "F4"
[[modes]]
name = "s"
from = 40
segments = 2
hz_per_speed = 1.975
)";

std::string two_modes_with(std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
  std::string text(kTwoModes);
  for (const auto& [from, to] : changes) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every tick the drive can reach: each lever end and neutral, from each mode's
// from and from the speed limit, runs and stays in the synthesiser's ranges.
void expect_every_reachable_tick_plays(const DriveDefinition& drive) {
  std::array<StereoFrame, kFramesPerBuffer> frames;
  std::vector<double> speeds{speed_limit(drive)};
  for (const ModeDefinition& mode : drive.modes) speeds.push_back(std::min(mode.from_speed, speed_limit(drive)));
  for (const double speed : speeds) {
    for (const int lever : {drive.lever_min(), 0, drive.lever_max()}) {
      DriveState state{.speed = speed};
      DriveTick tick{};
      EXPECT_NO_THROW(tick = run_drive_tick(drive, state, lever, frames)) << "speed " << speed << ", lever " << lever;
      // The speed bar counts speed × 100 (it wrapped negative past 2.1e7 in 32 bits).
      EXPECT_EQ(tick.meters.speed_bar, static_cast<std::int32_t>(speed * kSpeedBarPerSpeed)) << speed;
      EXPECT_TRUE(state.speed >= 0 && state.speed <= speed_limit(drive)) << state.speed;
    }
  }
}

// What the loader accepted failed when played (an infinite or vanishing
// fundamental, an infinite sweep, a speed past the meters and int64): now
// each is refused at load, at the key that gives it.
TEST(DefinitionBounds, WhatCannotPlayIsRefusedAtItsKey) {
  const struct {
    std::string text;
    std::string message;
  } kCases[] = {
      {two_modes_with({{"divisor = 108", "divisor = 1e-300"}}),
       "t.toml:25:8: modes[0].note: the fundamental would be 3.492282409667969e302 Hz: a fundamental must be from "
       "0.001 Hz up to below 11025"},
      {two_modes_with({{"divisor = 108", "divisor = 1e308"}}),
       "t.toml:25:8: modes[0].note: the fundamental would be 3.492282409667968e-306 Hz"},
      {two_modes_with({{"segments = 54\nnote = \"F4\"", "segments = 1\nhz = 1e-300"}}),
       "t.toml:25:6: modes[0].hz: the fundamental would be 1e-300 Hz"},
      {two_modes_with({{"segments = 54\nnote = \"F4\"", "segments = 54\nhz = 300"}}),
       "t.toml:25:6: modes[0].hz: its carrier, 54 segments × 300 Hz, would be 16200 Hz: must be below 11025"},
      {two_modes_with({{"segments = 54\nnote = \"F4\"", "segments = 54\nnote = \"F4\"\nunpowered_hz = 0.0001"}}),
       "t.toml:26:16: modes[0].unpowered_hz: the unpowered fundamental would be 0.0001 Hz"},
      {two_modes_with({{"hz_per_speed = 1.975", "hz_per_speed = 1e308"}}),
       "t.toml:30:16: modes[1].hz_per_speed: at speed 130 the fundamental would be inf Hz"},
      {two_modes_with({{"hz_per_speed = 1.975", "hz_per_speed = 50"}}),
       "t.toml:30:16: modes[1].hz_per_speed: at speed 130 its carrier, 2 segments × 6500 Hz, would be 13000 Hz"},
      {two_modes_with({{"from = 40", "from = 1e-300"}}),
       "t.toml:30:16: modes[1].hz_per_speed: at speed 1e-300 the fundamental would be 1.9750000000000002e-300 Hz"},
      // A sweep across one step of the doubles: its slope is infinite.
      {two_modes_with({{"from = 40\nsegments = 2\nhz_per_speed = 1.975",
                        "from = 1e-300\nhz_per_speed = 1.975\ncarrier = { sweep = [1, 11024] }\n[[modes]]\nname = \"u\"\n"
                        "from = 1.0000000000000002e-300\nsegments = 2\nhz_per_speed = 1.975"}}),
       "t.toml:30:21: modes[1].carrier.sweep: from speed 1e-300 to 1.0000000000000002e-300 is too short a range to "
       "sweep across"},
      {two_modes_with({{"traction = 2.6\nresistance_speed = 130\nstep = 0.1",
                        "traction = 1e20\nresistance_speed = 1e21\nstep = 1"},
                       {"full_speed = 130", "full_speed = 3e21"}}),
       "t.toml:9:12: speed.traction: full power could reach a speed of 1e21 (gain × resistance_speed): at most 1000000"},
      {two_modes_with({{"traction = 2.6\nresistance_speed = 130\nstep = 0.1",
                        "traction = 1.5e308\nresistance_speed = 1.7e308\nstep = 0.5"},
                       {"full_speed = 130", "full_speed = 1"}}),
       "t.toml:9:12: speed.traction: full power could reach a speed of 1.7e308"},
  };
  for (const auto& c : kCases) {
    DriveDefinition drive;
    const std::string message = load_drive_definition(c.text, "t.toml", drive);
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

// Numbers so small that the page's parser refused them while the native
// one took them: refused by every build alike, before either parser reads
// them, at the number. Strings, comments and dates are no numbers.
TEST(DefinitionNumbers, TooSmallANumberIsRefusedAlikeEverywhere) {
  const struct {
    std::string_view text;
    const char* message;  // empty: not refused for its numbers
  } kCases[] = {
      {"x = 5e-324", "n.toml:1:5: the number 5e-324 is too small: give 0, or a number of 1e-300 or more in size"},
      {"x = 1e-310", "n.toml:1:5: the number 1e-310 is too small"},
      {"x = 2.225073858507201e-308", "n.toml:1:5: the number 2.225073858507201e-308 is too small"},
      {"x = [1.5, -9.9e-301]", "n.toml:1:11: the number -9.9e-301 is too small"},
      {"x = 0.0001e-297", "n.toml:1:5: the number 0.0001e-297 is too small"},
      {"[a]\nx = {y = 1_0.0e-302}", "n.toml:2:10: the number 1_0.0e-302 is too small"},
      {"x = 1e-300", ""},
      {"x = 0.0001e-296", ""},
      {"x = 0.0e-400", ""},
      {"x = -0e-999", ""},
      {"x = \"5e-324\" # 5e-324", ""},
      {"x = 1979-05-27T07:32:00.999", ""},
  };
  for (const auto& c : kCases) {
    DriveDefinition drive;
    const std::string message = load_drive_definition(c.text, "n.toml", drive);
    if (*c.message == '\0') {
      EXPECT_EQ(message.find("is too small"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message.substr(0, std::strlen(c.message)), c.message) << c.text;
    }
  }
}

// At the edges of the bounds a drive loads and every tick it can reach plays
// (under the sanitizers: no NaN reaches an integer, no speed leaves int64).
TEST(DefinitionBounds, JustInsideTheBoundsEveryReachableTickPlays) {
  const std::string kInside[] = {
      std::string(kTwoModes),
      two_modes_with({{"segments = 54\nnote = \"F4\"", "segments = 100\nhz = 0.001"}}),
      two_modes_with({{"segments = 54\nnote = \"F4\"", "segments = 1\nhz = 11024.999"}}),
      // 2 segments × 42.4 Hz per speed × 130 = 11024 Hz at the speed limit.
      two_modes_with({{"hz_per_speed = 1.975", "hz_per_speed = 42.4"}}),
      // A speed limit of 1 000 000: 1 × 1e6; the meters count 1e8 there.
      two_modes_with({{"resistance_speed = 130\nstep = 0.1", "resistance_speed = 1e6\nstep = 0.1"},
                      {"full_speed = 130", "full_speed = 2e6"},
                      {"hz_per_speed = 1.975", "hz_per_speed = 0.005"}}),
  };
  for (const std::string& text : kInside) {
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(text, "t.toml", drive), "") << text;
    expect_every_reachable_tick_plays(drive);
  }
  expect_every_reachable_tick_plays(builtin_drive());
  EXPECT_EQ(speed_limit(builtin_drive()), 130);  // top speed 129.74
  for (const auto& entry : std::filesystem::directory_iterator(ZARN_DRIVES_DIR)) {
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(text, entry.path().string(), drive), "");
    expect_every_reachable_tick_plays(drive);
  }
}

// Messages show what a terminal would act on as escapes, C1 and
// bidirectional controls too, and stay valid UTF-8.
TEST(Messages, ControlsAndBrokenUtf8AreEscaped) {
  const struct {
    std::string_view text, shown;
  } kCases[] = {
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"csi \u009b2J", "csi \\u009b2J"},
      {"abc\u202efdp.exe", "abc\\u202efdp.exe"},
      {"\u2066x\u2069 \u200f \u061c", "\\u2066x\\u2069 \\u200f \\u061c"},
      {"caf\u00e9 \u266d \U0001f682", "caf\u00e9 \u266d \U0001f682"},
      {"\xff\xc3 \xe2\x80", "\\xff\\xc3 \\xe2\\x80"},
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // an overlong '/', a surrogate
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(printable(c.text), c.shown);
    EXPECT_EQ(printable(printable(c.text)), printable(c.text));
  }
  EXPECT_EQ(shown(std::string(38, 'x') + "\u00e9\u00e9"), std::string(38, 'x') + "\u00e9...");
}

// A name may hold no control of either kind; an unknown key of 1 MB is quoted
// by its start; a message cut to a caller's buffer splits no character.
TEST(Messages, NamesRefuseControlsAndQuotedTextIsCut) {
  for (const std::string_view name : {"a\u009bb", "a\u202eb", "\u2067"}) {
    DriveDefinition drive;
    const std::string text = two_modes_with({{"name = \"t\"", "name = \"" + std::string(name) + "\""}});
    EXPECT_EQ(load_drive_definition(text, "t.toml", drive), "t.toml:1:8: name: holds a control character");
    const std::string mode = two_modes_with({{"name = \"m\"", "name = \"" + std::string(name) + "\""}});
    EXPECT_EQ(load_drive_definition(mode, "t.toml", drive), "t.toml:22:8: modes[0].name: holds a control character");
  }
  DriveDefinition drive;
  const std::string key(1 << 20, 'k');
  const std::string message =
      load_drive_definition(two_modes_with({{"description = \"\"", cat("description = \"\"\n", key, " = 1")}}),
                            "t.toml", drive);
  EXPECT_LT(message.size(), 200u) << message.substr(0, 200);
  EXPECT_EQ(message.substr(0, 9), "t.toml:3:");
  EXPECT_NE(message.find(std::string(40, 'k') + "...: unknown key"), std::string::npos) << message.substr(0, 200);

  // 600 bytes of "é" as the origin: a 512-byte buffer would cut the 256th in two.
  std::string origin;
  for (int i = 0; i < 300; ++i) origin += "\u00e9";
  zarn_drive* made = nullptr;
  char buffer[512];
  ASSERT_EQ(zarn_drive_create_from_definition("name = 3", 8, origin.c_str(), &made, buffer, sizeof buffer),
            ZARN_ERROR_DEFINITION);
  const std::string_view cut(buffer);
  EXPECT_EQ(cut.size(), 510u);  // 255 whole characters
  EXPECT_EQ(printable(cut), cut) << "a split character";
}

}  // namespace
}  // namespace zarn
