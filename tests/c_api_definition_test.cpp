// Drives made from definitions through the C interface.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/c_handles.hpp"

namespace {

using zarn::test::Drive;
using zarn::test::Script;

// A file that does not open is reported with its path, but the helper still returns, with an empty
// text, because EXPECT_TRUE does not end the test. Binary mode hands the loader the file's bytes
// as they are, with no translation of line ends.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads a definition under the name "test.toml", which is what the loader's messages begin with.
// The drive pointer starts out as junk, so the check that it is non-null exactly when the code is
// ZARN_OK also proves that a failed call sets it to null. The result owns the drive, or is null on
// failure. A caller passing message gets at most 255 characters of it.
Drive from_definition(const std::string& text, std::string* message = nullptr) {
  zarn_drive* drive = reinterpret_cast<zarn_drive*>(&drive);  // must be overwritten
  std::array<char, 256> buffer{};
  const int code = zarn_drive_create_from_definition(text.data(), text.size(), "test.toml", &drive, buffer.data(),
                                                     buffer.size());
  if (message != nullptr) *message = buffer.data();
  EXPECT_EQ(code == ZARN_OK, drive != nullptr) << code;
  return Drive(code == ZARN_OK ? drive : nullptr);
}

// Parses the script against this drive's own lever range, then ticks the drive once for each
// script tick and joins the interleaved samples. The drive keeps the state it ends in, so a caller
// can read the last tick afterwards, and a second run would start from there and not from
// standstill.
std::vector<std::int16_t> run(zarn_drive* drive, const char* script_text) {
  zarn_script* parsed = nullptr;
  EXPECT_EQ(zarn_drive_script_parse(drive, script_text, &parsed, nullptr, 0), ZARN_OK) << script_text;
  const Script script(parsed);
  std::vector<std::int16_t> samples;
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames;
  for (std::int64_t i = 0; i < zarn_script_ticks(script.get()); ++i) {
    int lever = 0;
    EXPECT_EQ(zarn_script_lever(script.get(), i, &lever), ZARN_OK);
    EXPECT_EQ(zarn_drive_tick(drive, lever, frames.data()), ZARN_OK);
    samples.insert(samples.end(), frames.begin(), frames.end());
  }
  return samples;
}

constexpr const char* kSmall = R"(name = "Two notches"
description = "A short lever"
[lever]
powering = 2
braking = 2
effort_per_notch = 0.5
gain = "linear"
[speed]
traction = 2.6
resistance_speed = 130
step = 0.1
[display]
unit = "km/h"
unit_per_speed = 1.0
speed_full_scale = 130
ramp_gain = 2.5
[modulation]
full_speed = 130
[[modes]]
name = "async"
from = 0
segments = 27
hz = 5
[[modes]]
name = "sync 7 pulses"
from = 3
segments = 14
hz_per_speed = 2
)";

TEST(CDefinitions, TheBuiltInFileMakesTheBuiltInDrive) {
  const Drive loaded = from_definition(read_file(ZARN_BUILTIN_DRIVE_FILE));
  ASSERT_NE(loaded, nullptr);
  const Drive builtin(zarn_drive_create());
  EXPECT_STREQ(zarn_drive_name(loaded.get()), "Rising scale");
  EXPECT_STREQ(zarn_drive_name(builtin.get()), "Rising scale");
  EXPECT_EQ(zarn_drive_lever_min(loaded.get()), ZARN_LEVER_MIN);
  EXPECT_EQ(zarn_drive_lever_max(loaded.get()), ZARN_LEVER_MAX);
  EXPECT_STREQ(zarn_drive_speed_unit(builtin.get()), "");  // "of 130"
  EXPECT_EQ(zarn_drive_speed_bar_max(builtin.get()), 13000);
  // 1160 ticks in all: powering, coasting, braking, then powering again at a lower notch. Samples
  // are compared exactly, so any difference in the state carried between ticks shows up as well as
  // one in the parameters.
  constexpr const char* kRun = "-5:700t,0:40t,6:400t,-3:20t";
  EXPECT_EQ(run(loaded.get(), kRun), run(builtin.get(), kRun));
}

// Powering positions are negative and braking ones positive, so two of each give the range -2 to
// 2. A full scale of 130 is reported as 13000 for the bar.
TEST(CDefinitions, ADriveHasItsOwnLever) {
  const Drive drive = from_definition(kSmall);
  ASSERT_NE(drive, nullptr);
  EXPECT_STREQ(zarn_drive_name(drive.get()), "Two notches");
  EXPECT_STREQ(zarn_drive_description(drive.get()), "A short lever");
  EXPECT_EQ(zarn_drive_lever_min(drive.get()), -2);
  EXPECT_EQ(zarn_drive_lever_max(drive.get()), 2);
  EXPECT_STREQ(zarn_drive_speed_unit(drive.get()), "km/h");
  EXPECT_EQ(zarn_drive_unit_per_speed(drive.get()), 1.0);
  EXPECT_EQ(zarn_drive_speed_bar_max(drive.get()), 13000);
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames{};
  EXPECT_EQ(zarn_drive_tick(drive.get(), -3, frames.data()), ZARN_ERROR_LEVER);
  EXPECT_EQ(zarn_drive_tick(drive.get(), 3, frames.data()), ZARN_ERROR_LEVER);
  // Both ticks above were refused, and a refused tick does not count as one: there is still no
  // last tick to report.
  zarn_tick_info info;
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_ERROR_NO_TICK);

  zarn_script* script = nullptr;
  std::array<char, 128> message{};
  EXPECT_EQ(zarn_drive_script_parse(drive.get(), "-3:1t", &script, message.data(), message.size()),
            ZARN_ERROR_SCRIPT);
  EXPECT_EQ(script, nullptr);
  EXPECT_STREQ(message.data(), "step 1 \"-3:1t\": lever position -3 is outside -2 to 2");

  // Up into the synchronous mode: 7 pulses, the fundamental at 2 Hz per unit of speed.
  const std::vector<std::int16_t> samples = run(drive.get(), "-2:40t");
  // Forty ticks at full power take the speed past 3, where the second entry starts. Its 14
  // segments make 7 pulses, reported as mode 7, and two notches at 0.5 each give the effort of 1.0
  // expected as gain.
  ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
  EXPECT_EQ(info.mode, 7);
  EXPECT_EQ(info.segments, 14);
  EXPECT_EQ(info.fundamental_hz, info.speed * 2);
  EXPECT_EQ(info.gain, 1.0);  // linear: the effort itself
}

TEST(CDefinitions, ADrivesRecorderTakesItsLever) {
  const Drive drive = from_definition(kSmall);
  ASSERT_NE(drive, nullptr);
  zarn_recorder* recorder = zarn_drive_recorder_create(drive.get());
  ASSERT_NE(recorder, nullptr);
  for (const int lever : {-2, -2, 2, 0}) EXPECT_EQ(zarn_recorder_add(recorder, lever), ZARN_OK) << lever;
  // The built-in drive's script uses -5 and 6, yet this recorder refuses them: its limits come
  // from the drive it was made for. The refused positions leave no trace in the text below.
  for (const int lever : {-3, 3, -5, 6}) EXPECT_EQ(zarn_recorder_add(recorder, lever), ZARN_ERROR_LEVER) << lever;
  std::array<char, 64> text{};
  // Equal neighbours merge into one step and a tick lasts 0.05 s, so the two ticks at -2 become
  // "-2:0.1s". The returned length, 23, leaves out the terminating null. Parsed again, the text
  // gives back the four accepted ticks.
  ASSERT_EQ(zarn_recorder_text(recorder, text.data(), text.size()), 23u);
  EXPECT_STREQ(text.data(), "-2:0.1s,2:0.05s,0:0.05s");
  zarn_script* script = nullptr;
  EXPECT_EQ(zarn_drive_script_parse(drive.get(), text.data(), &script, nullptr, 0), ZARN_OK);
  EXPECT_EQ(zarn_script_ticks(script), 4);
  zarn_script_destroy(script);
  zarn_recorder_destroy(recorder);
  EXPECT_EQ(zarn_drive_recorder_create(nullptr), nullptr);
}

// A free carrier's frequency in the tick info, with 0 segments, and a
// locked one's, 18 × the fundamental, when the caller's speed moves the
// drive into a synchronous mode.
TEST(CDefinitions, TheTickInfoGivesAFreeCarriersFrequency) {
  const Drive drive = from_definition(read_file(ZARN_DRIVES_DIR "/constant-carrier-start.toml"));
  ASSERT_NE(drive.get(), nullptr);
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames;
  zarn_tick_info info;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(zarn_drive_tick(drive.get(), -5, frames.data()), ZARN_OK);
  ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
  EXPECT_EQ(info.segments, 0);
  EXPECT_EQ(info.mode, 0);
  EXPECT_EQ(info.carrier_hz, 1050.0);
  EXPECT_EQ(zarn_drive_carrier_hz(drive.get()), 1050.0);
  ASSERT_EQ(zarn_drive_set_speed(drive.get(), 25), ZARN_OK);
  ASSERT_EQ(zarn_drive_tick(drive.get(), -5, frames.data()), ZARN_OK);
  ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
  EXPECT_EQ(info.segments, 18);
  // 25 × 1.975 gives a fundamental of 49.375 Hz, and 18 times that is 888.75 Hz.
  EXPECT_DOUBLE_EQ(info.carrier_hz, 18 * 25 * 1.975);
}

// Two entries with one code (7 pulses twice) are told apart by the tick's
// entry, and a braking table's entries are numbered after them.
TEST(CDefinitions, EachModeEntryHasItsOwnIndexAndName) {
  const Drive drive = from_definition(std::string(kSmall) +
                                      "[[modes]]\nname = \"sync 7 again\"\nfrom = 6\nsegments = 14\nhz_per_speed = 2\n"
                                      "[[braking_modes]]\nname = \"brake\"\nfrom = 0\nsegments = 10\nhz = 8\n");
  ASSERT_NE(drive.get(), nullptr);
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames;
  zarn_tick_info info;
  struct Case {
    double speed;
    int lever;
    std::int32_t mode;
    std::int32_t entry;
    const char* name;
  };
  // The entries start at 0, 3 and 6, with the braking one numbered 3 after them. Speed 7 appears
  // twice: lever -2 picks entry 2 and lever 1 the braking entry, so the lever chooses the table
  // before the speed chooses within it. Lever 0 reads the powering table.
  const Case kCases[] = {
      {4, -2, 7, 1, "sync 7 pulses"}, {7, -2, 7, 2, "sync 7 again"}, {7, 1, -1, 3, "brake"}, {1, 0, 0, 0, "async"}};
  for (const Case& c : kCases) {
    ASSERT_EQ(zarn_drive_set_speed(drive.get(), c.speed), ZARN_OK);
    ASSERT_EQ(zarn_drive_tick(drive.get(), c.lever, frames.data()), ZARN_OK);
    ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
    EXPECT_EQ(info.mode, c.mode) << c.name;
    EXPECT_EQ(info.mode_index, c.entry) << c.name;
    EXPECT_STREQ(zarn_drive_entry_name(drive.get(), info.mode_index, c.lever), c.name);
  }
  // Four entries make 0 to 3 the valid indices, so 4 is the first one past the end.
  EXPECT_EQ(zarn_drive_entry_name(drive.get(), 4, 0), nullptr);
  EXPECT_EQ(zarn_drive_entry_name(drive.get(), -1, 0), nullptr);
  EXPECT_EQ(zarn_drive_entry_name(nullptr, 0, 0), nullptr);
}

TEST(CDefinitions, ABadDefinitionGivesTheLoadersLineAndNoDrive) {
  std::string message;
  std::string text = kSmall;
  // Only the first mode has 27 segments, so the search finds that one. The reported column, 12, is
  // where the value starts, after the eleven characters of "segments = ".
  text.replace(text.find("segments = 27"), 13, "segments = 270");
  EXPECT_EQ(from_definition(text, &message), nullptr);
  EXPECT_EQ(message, "test.toml:22:12: modes[0].segments: must be from 1 to 100");

  // A key holding a newline is named on one line.
  EXPECT_EQ(from_definition(std::string(kSmall) + "\"a\\nb\" = 1\n", &message), nullptr);
  EXPECT_EQ(message, "test.toml:29:10: modes[1].a\\nb: unknown key");

  zarn_drive* drive = nullptr;
  // Twelve bytes hold the eleven characters of "definition:" and the terminating null: a longer
  // message is cut to fit and still terminated. With a null source name the message starts with
  // that word where the file name would stand.
  std::array<char, 12> cut{};
  EXPECT_EQ(zarn_drive_create_from_definition("name = ", 7, nullptr, &drive, cut.data(), cut.size()),
            ZARN_ERROR_DEFINITION);
  EXPECT_STREQ(cut.data(), "definition:");
  // A null text is an error of its own, even with length 0, and is reported by code alone when
  // there is no message buffer.
  EXPECT_EQ(zarn_drive_create_from_definition(nullptr, 0, nullptr, &drive, nullptr, 0), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_drive_name(nullptr), nullptr);
  EXPECT_EQ(zarn_drive_lever_max(nullptr), 0);
  EXPECT_STREQ(zarn_drive_speed_unit(nullptr), "");
  EXPECT_STREQ(zarn_error_message(ZARN_ERROR_DEFINITION), "the drive definition does not load");
}

}  // namespace
