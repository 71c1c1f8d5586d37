// Recording the lever tick by tick as a lever script, and playing one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <string>
#include <vector>

#include "app/lever_file.hpp"
#include "app/lever_timeline.hpp"

namespace {

TEST(LeverRecorder, RunsOfTicksAsSteps) {
  struct Case {
    std::vector<int> ticks;
    std::string script;
  };
  const Case cases[] = {
      {{}, ""},
      {{0}, "0:1t"},
      {{0, 0, 0, -5, -5, 6, 0, 0}, "0:3t,-5:2t,6:1t,0:2t"},
      {{-1, -2, -1}, "-1:1t,-2:1t,-1:1t"},
  };
  for (const Case& c : cases) {
    zarn::LeverRecorder recorder;
    for (const int position : c.ticks) recorder.add(position);
    EXPECT_EQ(recorder.script(), c.script);
  }
}

TEST(LeverRecorder, KeepsAtMostTwentyFourHours) {
  zarn::LeverRecorder recorder;
  for (int tick = 0; tick < 1'728'000 - 1; ++tick) recorder.add(-5);
  recorder.add(3);
  recorder.add(3);
  recorder.add(-2);
  EXPECT_EQ(recorder.script(), "-5:1727999t,3:1t");
}

TEST(LeverPlayer, EachTickItsPositionThenNothing) {
  zarn::LeverPlayer player(zarn::parse_lever_script("-5:2t,0:1t,6:0.1s"));
  const std::optional<int> expected[] = {-5, -5, 0, 6, 6, std::nullopt, std::nullopt};
  for (const std::optional<int>& position : expected) EXPECT_EQ(player.next(), position);
}

TEST(LeverPlayer, ARecordedDrivePlaysBackTickForTick) {
  const int drive[] = {0, 0, -5, -5, -5, 3, 6, 6, 0};
  zarn::LeverRecorder recorder;
  for (const int position : drive) recorder.add(position);
  zarn::LeverPlayer player(zarn::parse_lever_script(recorder.script()));
  for (const int position : drive) EXPECT_EQ(player.next(), position);
  EXPECT_EQ(player.next(), std::nullopt);
}

TEST(LoadLeverScript, TheFileAsTheRendererTakesIt) {
  const auto path = std::filesystem::path(testing::TempDir()) / "lever_timeline_test.txt";
  const auto load = [&path](const char* text) {
    std::ofstream(path, std::ios::binary) << text;
    return zarn::load_lever_script(path.string());
  };
  EXPECT_EQ(zarn::total_ticks(load("-5:1s,0:2t\r\n")), 22);
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"-5:1s,\n", "step 2 \"\": expected POS:DURATION"},
      {"", "step 1 \"\": expected POS:DURATION"},
      {"-5: 1s", "step 1 \"-5: 1s\": duration \" 1s\" is not a number of seconds"},
  };
  for (const auto& c : bad) {
    try {
      load(c.text);
      ADD_FAILURE() << c.text;
    } catch (const zarn::ScriptError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  std::filesystem::remove(path);
  EXPECT_THROW(zarn::load_lever_script(path.string()), zarn::ScriptError);
}

}  // namespace
