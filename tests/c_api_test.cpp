// The C interface against the C++ core it wraps.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drive/drive_model.hpp"
#include "drive/lever_script.hpp"

namespace {

struct DriveDeleter {
  void operator()(zarn_drive* drive) const { zarn_drive_destroy(drive); }
};
using Drive = std::unique_ptr<zarn_drive, DriveDeleter>;

struct ScriptDeleter {
  void operator()(zarn_script* script) const { zarn_script_destroy(script); }
};
using Script = std::unique_ptr<zarn_script, ScriptDeleter>;

using TickFrames = std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS>;

// Power up, coast, brake: every mode the schedule has, both directions.
constexpr const char* kRun = "-5:700t,0:40t,6:400t,-3:20t";

Script parse(const char* text) {
  zarn_script* script = nullptr;
  EXPECT_EQ(zarn_script_parse(text, &script, nullptr, 0), ZARN_OK) << text;
  return Script(script);
}

// The whole run's samples from one drive.
std::vector<std::int16_t> render(const zarn_script* script) {
  Drive drive(zarn_drive_create());
  std::vector<std::int16_t> samples;
  TickFrames frames;
  for (std::int64_t i = 0; i < zarn_script_ticks(script); ++i) {
    int lever = 0;
    EXPECT_EQ(zarn_script_lever(script, i, &lever), ZARN_OK);
    EXPECT_EQ(zarn_drive_tick(drive.get(), lever, frames.data()), ZARN_OK);
    samples.insert(samples.end(), frames.begin(), frames.end());
  }
  return samples;
}

TEST(CInterface, TicksAndTheirInfoAreTheCoresBitForBit) {
  const Script script = parse(kRun);
  Drive drive(zarn_drive_create());
  ASSERT_NE(drive, nullptr);
  zarn::DriveState state;
  std::array<zarn::StereoFrame, zarn::kFramesPerBuffer> expected;
  TickFrames frames;
  for (std::int64_t i = 0; i < zarn_script_ticks(script.get()); ++i) {
    int lever = 0;
    ASSERT_EQ(zarn_script_lever(script.get(), i, &lever), ZARN_OK);
    const double speed = state.speed;
    const zarn::DriveTick decided = zarn::run_drive_tick(state, lever, expected);
    ASSERT_EQ(zarn_drive_tick(drive.get(), lever, frames.data()), ZARN_OK);
    ASSERT_EQ(std::memcmp(frames.data(), expected.data(), sizeof frames), 0) << "tick " << i + 1;

    zarn_tick_info info;
    ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
    EXPECT_EQ(info.tick, i + 1);
    EXPECT_EQ(info.lever, lever);
    EXPECT_EQ(info.mode, decided.mode);
    EXPECT_EQ(info.segments, decided.request.segments_per_cycle);
    EXPECT_EQ(info.speed_bar, decided.meters.speed_bar);
    EXPECT_EQ(info.ramp_bar, decided.meters.ramp_bar);
    EXPECT_EQ(info.effort_bar, decided.meters.effort_bar);
    EXPECT_EQ(info.speed, speed);
    EXPECT_EQ(info.next_speed, state.speed);
    EXPECT_EQ(info.fundamental_hz, decided.request.fundamental_hz);
    EXPECT_EQ(info.modulation, decided.request.modulation);
    EXPECT_EQ(info.gain, decided.request.gain);
    EXPECT_EQ(info.phase, state.phase);
  }
}

TEST(CInterface, ARejectedTickWritesNothingAndLeavesTheDriveAsItWas) {
  Drive drive(zarn_drive_create());
  TickFrames frames;
  frames.fill(0x5555);
  zarn_tick_info info;
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_ERROR_NO_TICK);
  for (const int lever : {ZARN_LEVER_MIN - 1, ZARN_LEVER_MAX + 1, -1000000}) {
    EXPECT_EQ(zarn_drive_tick(drive.get(), lever, frames.data()), ZARN_ERROR_LEVER) << lever;
  }
  EXPECT_EQ(zarn_drive_tick(drive.get(), 0, nullptr), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_drive_tick(nullptr, 0, frames.data()), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_drive_last_tick(nullptr, &info), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), nullptr), ZARN_ERROR_NULL);
  for (const std::int16_t sample : frames) ASSERT_EQ(sample, 0x5555);
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_ERROR_NO_TICK);

  // The first tick after the rejections is a fresh drive's first tick.
  TickFrames fresh;
  ASSERT_EQ(zarn_drive_tick(drive.get(), -5, frames.data()), ZARN_OK);
  ASSERT_EQ(zarn_drive_tick(Drive(zarn_drive_create()).get(), -5, fresh.data()), ZARN_OK);
  EXPECT_EQ(frames, fresh);
  ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
  EXPECT_EQ(info.tick, 1);
  EXPECT_EQ(info.next_speed, 0.25948);
  zarn_drive_destroy(nullptr);
}

TEST(CInterface, TwoDrivesOnTwoThreadsAtOnceGiveTheSameBits) {
  const Script script = parse(kRun);
  std::vector<std::int16_t> first;
  std::vector<std::int16_t> second;
  std::thread other([&] { second = render(script.get()); });
  first = render(script.get());
  other.join();
  ASSERT_EQ(first.size(), static_cast<std::size_t>(zarn_script_ticks(script.get())) * ZARN_FRAMES_PER_TICK * 2);
  EXPECT_TRUE(first == second);
}

TEST(CInterface, ScriptsStepByStep) {
  const Script script = parse("-5:2t,0:0.1s,6:1t");
  ASSERT_EQ(zarn_script_ticks(script.get()), 5);
  const int expected[] = {-5, -5, 0, 0, 6};
  for (std::int64_t i = 0; i < 5; ++i) {
    int lever = 99;
    ASSERT_EQ(zarn_script_lever(script.get(), i, &lever), ZARN_OK);
    EXPECT_EQ(lever, expected[i]) << "tick " << i;
  }
  int lever = 99;
  EXPECT_EQ(zarn_script_lever(script.get(), 5, &lever), ZARN_ERROR_RANGE);
  EXPECT_EQ(zarn_script_lever(script.get(), -1, &lever), ZARN_ERROR_RANGE);
  EXPECT_EQ(lever, 99);
  EXPECT_EQ(zarn_script_lever(nullptr, 0, &lever), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_script_lever(script.get(), 0, nullptr), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_script_ticks(nullptr), 0);
  zarn_script_destroy(nullptr);
}

TEST(CInterface, AScriptThatDoesNotParseGivesTheRenderersMessage) {
  const char* text = "0:1s,7:2s";
  std::string expected;
  try {
    zarn::parse_lever_script(text);
  } catch (const zarn::ScriptError& error) {
    expected = error.what();
  }
  ASSERT_EQ(expected, "step 2 \"7:2s\": lever position 7 is outside -5 to 6");

  zarn_script* script = reinterpret_cast<zarn_script*>(&expected);  // must be reset
  std::array<char, 128> message;
  EXPECT_EQ(zarn_script_parse(text, &script, message.data(), message.size()), ZARN_ERROR_SCRIPT);
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(std::string(message.data()), expected);

  std::array<char, 8> small;
  small.fill('#');
  EXPECT_EQ(zarn_script_parse(text, &script, small.data(), small.size()), ZARN_ERROR_SCRIPT);
  EXPECT_EQ(std::string(small.data()), "step 2 ");
  EXPECT_EQ(zarn_script_parse(text, &script, nullptr, 0), ZARN_ERROR_SCRIPT);

  EXPECT_EQ(zarn_script_parse(nullptr, &script, message.data(), message.size()), ZARN_ERROR_NULL);
  EXPECT_EQ(std::string(message.data()), zarn_error_message(ZARN_ERROR_NULL));
  EXPECT_EQ(zarn_script_parse("0:1t", nullptr, nullptr, 0), ZARN_ERROR_NULL);
}

TEST(CInterface, EveryCodeHasAMessageAndTheVersionIsTheProjects) {
  for (int code = 0; code >= -7; --code) {
    ASSERT_NE(zarn_error_message(code), nullptr);
    EXPECT_GT(std::strlen(zarn_error_message(code)), 0u) << code;
  }
  EXPECT_STREQ(zarn_error_message(ZARN_ERROR_LEVER), "lever position outside the drive's lever");
  EXPECT_STREQ(zarn_error_message(42), "unknown error code");
  EXPECT_STREQ(zarn_version(), ZARN_EXPECTED_VERSION);
}

}  // namespace
