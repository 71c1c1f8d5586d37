/*
 * Checks the text form of a lever script in both directions, from text to steps of position and
 * ticks, and from steps back to text. Parsing has two forms, one that throws ScriptError and one
 * that returns the message and fills the caller's script, and the tests hold them to the same
 * result. An empty message means success. Durations are counted in ticks of 0.05 s, so the 24 hour
 * limit is 1,728,000 ticks.
 */
#include "drive/lever_script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builtin_drive.hpp"

namespace zarn {
namespace {

using namespace test;  // the built-in's lever

struct GoodScript {
  const char* text;
  std::vector<std::pair<int, std::int64_t>> steps;
};

TEST(LeverScript, ParsesPositionsAndDurations) {
  // Seconds are multiplied by 20: 12.5s gives 250 ticks and 0.05s gives one. Trailing zeros change
  // nothing, and exactly 24 hours is still accepted in either unit.
  const GoodScript kCases[] = {
      {"-5:60s,0:10s,6:30s", {{-5, 1200}, {0, 200}, {6, 600}}},
      {"0:40t", {{0, 40}}},
      {"-1:12.5s", {{-1, 250}}},
      {"3:0.05s,2:0.10s,1:1.000s", {{3, 1}, {2, 2}, {1, 20}}},
      {"0:86400s", {{0, 1728000}}},
      {"0:1728000t", {{0, 1728000}}},
      {"6:1t,-5:1t", {{6, 1}, {-5, 1}}},
      // A record's drive line, and other comment lines before the steps.
      {"# drive \"Rising scale\" fnv1a64:0123456789abcdef\n-5:2t", {{-5, 2}}},
      {"# one\r\n# two\n0:1t", {{0, 1}}},
  };
  for (const GoodScript& c : kCases) {
    // Starts with a step in it, so a parser that appended instead of replacing would fail the size
    // check below.
    LeverScript unthrown{{6, 9}};
    EXPECT_EQ(parse_lever_script(c.text, unthrown), "") << c.text;
    const LeverScript script = parse_lever_script(c.text);
    // Both sizes are asserted, not just expected, because the loop below indexes the expected
    // steps by the parsed script's length.
    ASSERT_EQ(unthrown.size(), script.size()) << c.text;
    ASSERT_EQ(script.size(), c.steps.size()) << c.text;
    for (std::size_t i = 0; i < script.size(); ++i) {
      EXPECT_EQ(script[i].position, c.steps[i].first) << c.text;
      EXPECT_EQ(script[i].ticks, c.steps[i].second) << c.text;
    }
  }
  EXPECT_EQ(total_ticks(parse_lever_script(kDefaultLeverScript)), 2000);
}

struct BadScript {
  const char* text;
  const char* message;  // what the error must say
};

TEST(LeverScript, NamesTheStepAndWhatIsWrongWithIt) {
  // A number too large for the type is reported as out of range, not as malformed. 0.07s is
  // refused because it would be 1.4 ticks. The 24 hour limit holds for one step and for the sum:
  // after 86400s, one more tick fails, and the error names the step that crosses the limit.
  const BadScript kCases[] = {
      {"", "step 1 \"\": expected POS:DURATION"},
      {"0:1s,", "step 2 \"\": expected POS:DURATION"},
      {"0:1s,7:2s", "step 2 \"7:2s\": lever position 7 is outside -5 to 6"},
      {"-6:2s", "lever position -6 is outside -5 to 6"},
      {"99999999999:1t", "lever position 99999999999 is outside -5 to 6"},
      {"x:1s", "lever position \"x\" is not an integer"},
      {"1.5:1s", "lever position \"1.5\" is not an integer"},
      {":1s", "lever position \"\" is not an integer"},
      {"0:", "no duration"},
      {"0:10", "needs the unit t (ticks) or s (seconds)"},
      {"0:1.5t", "is not a whole number of ticks"},
      {"0:-3t", "is not a whole number of ticks"},
      {"0:0.07s", "is not a whole multiple of 0.05 s"},
      {"0:0.051s", "is not a whole multiple of 0.05 s"},
      {"0:1.s", "is not a number of seconds"},
      {"0:0t", "duration is zero"},
      {"0:99999999999999999999999t", "longer than 24 hours"},
      {"0:99999999999999999999999s", "longer than 24 hours"},
      {"0:86400.05s", "longer than 24 hours"},
      {"0:86400s,0:1t", "step 2 \"0:1t\": the script is longer than 24 hours of sound"},
      // Control characters are escaped: the message stays one line.
      {"5:1t\n,6:1t", "step 1 \"5:1t\\n\": duration \"1t\\n\" needs the unit t (ticks) or s (seconds)"},
      {"\x1b]0;x\a\t:1t", "step 1 \"\\x1b]0;x\\x07\\t:1t\": lever position \"\\x1b]0;x\\x07\\t\" is not an integer"},
  };
  for (const BadScript& c : kCases) {
    std::string thrown;
    try {
      parse_lever_script(c.text);
      ADD_FAILURE() << "accepted \"" << c.text << "\"";
    } catch (const ScriptError& e) {
      thrown = e.what();
      // A search, not an equality, since many rows give only the part of the message that matters.
      EXPECT_NE(thrown.find(c.message), std::string::npos) << thrown;
    }
    // The form without exceptions says the same and leaves no steps behind.
    LeverScript script{{0, 1}};
    // Here the whole text must match what was thrown, including the parts the table leaves out.
    EXPECT_EQ(parse_lever_script(c.text, script), thrown);
    EXPECT_TRUE(script.empty()) << c.text;
  }
}

TEST(LeverScript, WritesOneFormThatParsesBackToTheSameTicks) {
  const struct {
    LeverScript script;
    const char* text;
  } kCases[] = {
      {{}, ""},
      {{{-5, 1200}, {0, 200}, {6, 600}}, "-5:60s,0:10s,6:30s"},
      {{{0, 1}, {1, 2}, {2, 3}, {3, 61}, {4, 20}, {5, 399}}, "0:0.05s,1:0.1s,2:0.15s,3:3.05s,4:1s,5:19.95s"},
      {{{0, 1728000}}, "0:86400s"},
      // Adjacent steps at one position are one step; steps of no ticks go.
      {{{-5, 2}, {-5, 3}, {6, 4}}, "-5:0.25s,6:0.2s"},
      {{{6, 1}, {0, 0}, {6, 1}, {-1, 0}}, "6:0.1s"},
  };
  for (const auto& c : kCases) {
    const std::string text = write_lever_script(c.script);
    EXPECT_EQ(text, c.text);
    // An empty script is written as "", which the parser refuses as a missing step, so it has no
    // round trip.
    if (text.empty()) continue;
    LeverScript back;
    ASSERT_EQ(parse_lever_script(text, back), "") << text;
    // Both scripts are spread out to one position per tick, because the writer may change the
    // steps but not the ticks. Steps of 2 and 3 ticks at -5 come back as one of 5, and both give
    // five entries of -5.
    std::vector<int> written;
    std::vector<int> parsed;
    // Inserts as many copies of the position as the step has ticks; a step of none adds nothing.
    for (const LeverStep& step : c.script) written.insert(written.end(), step.ticks, step.position);
    for (const LeverStep& step : back) parsed.insert(parsed.end(), step.ticks, step.position);
    EXPECT_EQ(parsed, written) << text;
  }
}

}  // namespace
}  // namespace zarn
