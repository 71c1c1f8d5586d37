// The C interface against the C++ core it wraps.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drive/controller_mapping.hpp"
#include "drive/drive_model.hpp"
#include "drive/lever_script.hpp"
#include "support/builtin_drive.hpp"
#include "support/c_handles.hpp"

namespace {

using zarn::test::Controller;
using zarn::test::Drive;
using zarn::test::Recorder;
using zarn::test::Script;

using TickFrames = std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS>;

// Power up, coast, brake: every mode the schedule has, both directions.
constexpr const char* kRun = "-5:700t,0:40t,6:400t,-3:20t";

// The checks here are EXPECT, not ASSERT, because ASSERT returns without a value and so compiles
// only in a void function. A failed parse therefore still reaches the return and hands back
// whatever pointer the call left, and callers see the failure in the test's report.
Script parse(const char* text) {
  zarn_script* script = nullptr;
  EXPECT_EQ(zarn_script_parse(text, &script, nullptr, 0), ZARN_OK) << text;
  return Script(script);
}

// A built-in drive's one tick from `speed` at `lever`: its info, its samples in `frames`.
zarn_tick_info tick_from(double speed, int lever, TickFrames& frames) {
  // The speed has to be set before the tick, since the tick's sound and info start from it. A new
  // drive for each call keeps one case's phase and speed out of the next.
  Drive drive(zarn_drive_create());
  EXPECT_EQ(zarn_drive_set_speed(drive.get(), speed), ZARN_OK);
  EXPECT_EQ(zarn_drive_tick(drive.get(), lever, frames.data()), ZARN_OK);
  // Zeroed so that a failing zarn_drive_last_tick still returns defined values.
  zarn_tick_info info{};
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
  return info;
}

// The whole run's samples from one drive.
std::vector<std::int16_t> render(const zarn_script* script) {
  // The drive belongs to this call, so two renders at once share only the script, which they just
  // read.
  Drive drive(zarn_drive_create());
  std::vector<std::int16_t> samples;
  TickFrames frames;
  for (std::int64_t i = 0; i < zarn_script_ticks(script); ++i) {
    int lever = 0;
    EXPECT_EQ(zarn_script_lever(script, i, &lever), ZARN_OK);
    EXPECT_EQ(zarn_drive_tick(drive.get(), lever, frames.data()), ZARN_OK);
    // Samples are appended interleaved, ZARN_CHANNELS per frame, so the result grows by one whole
    // TickFrames per tick.
    samples.insert(samples.end(), frames.begin(), frames.end());
  }
  return samples;
}

// Runs the C drive and the C++ model side by side over kRun's 700 + 40 + 400 + 20 = 1160 ticks.
// Both start from their default state and get the same lever, so one differing tick would also
// carry its error into the later ones.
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
    // Copied before the tick because run_drive_tick advances state in place; info.speed is the
    // speed the tick started from, while info.next_speed is the one it left behind.
    const double speed = state.speed;
    const zarn::DriveTick decided = zarn::test::run_drive_tick(state, lever, expected);
    ASSERT_EQ(zarn_drive_tick(drive.get(), lever, frames.data()), ZARN_OK);
    // Compares raw bytes, so expected must hold the same interleaved 16-bit layout as frames.
    // ASSERT ends the test at the first differing tick, which is the one worth knowing.
    ASSERT_EQ(std::memcmp(frames.data(), expected.data(), sizeof frames), 0) << "tick " << i + 1;

    zarn_tick_info info;
    ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
    // Ticks count from 1 while script indexes count from 0, hence i + 1.
    EXPECT_EQ(info.tick, i + 1);
    EXPECT_EQ(info.lever, lever);
    EXPECT_EQ(info.mode, decided.mode);
    EXPECT_EQ(info.segments, decided.request.segments_per_cycle);
    EXPECT_EQ(info.speed_bar, decided.meters.speed_bar);
    EXPECT_EQ(info.ramp_bar, decided.meters.ramp_bar);
    EXPECT_EQ(info.effort_bar, decided.meters.effort_bar);
    // The floating-point fields are compared with EXPECT_EQ, without tolerance: the C interface
    // must pass on the model's exact values, not recompute them.
    EXPECT_EQ(info.speed, speed);
    EXPECT_EQ(info.next_speed, state.speed);
    EXPECT_EQ(info.fundamental_hz, decided.request.fundamental_hz);
    EXPECT_EQ(info.modulation, decided.request.modulation);
    EXPECT_EQ(info.gain, decided.request.gain);
    // state has already advanced here, so this is the phase at the end of the tick, where the next
    // one picks up.
    EXPECT_EQ(info.phase, state.phase);
  }
}

// The carrier the built-in's segments make: half the note in its
// asynchronous steps (54 segments, divisor 108), 2 x pulses x v x 1.975 Hz
// in its synchronous modes.
TEST(CInterface, TheTickInfoGivesTheCarriersFrequency) {
  struct Case {
    double speed;
    int lever;
    double carrier_hz;
  };
  // The asynchronous rows work out as note x 54 / 108, so F4 gives 349.22824 / 2 = 174.61412 Hz.
  // The synchronous rows scale with speed: 2 x 9 x 20 x 1.975 = 711 and 2 x 1 x 50 x 1.975 =
  // 197.5.
  const Case cases[] = {
      {0.0, -5, 349.22824 / 2},  // F4, powering from standstill
      {1.0, 0, 783.99087 / 2},   // G5, coasting
      {20.0, -5, 711.0},         // 9 pulses: 18 x 39.5 Hz
      {50.0, 6, 197.5},          // 1 pulse: 2 x 98.75 Hz
  };
  for (const Case& c : cases) {
    TickFrames frames;
    const zarn_tick_info info = tick_from(c.speed, c.lever, frames);
    // The note frequencies in the table are rounded to five decimals, so the comparison needs a
    // tolerance.
    EXPECT_NEAR(info.carrier_hz, c.carrier_hz, 1e-3) << "speed " << c.speed << ", lever " << c.lever;
  }
}

// Silent: every sample 0, as at standstill (the tick sounds the speed it
// starts from) and at neutral; never while powering or braking on the move.
TEST(CInterface, TheTickInfoSaysWhenEverySampleIsZero) {
  struct Case {
    double speed;
    int lever;
    int silent;
  };
  // Speed 0 is silent with the lever at neutral, power or brake, and neutral is silent at speed
  // 20. The last row is the tight one: at speed 0.5 in the weakest power notch at least one sample
  // must still differ from 0.
  const Case cases[] = {{0.0, 0, 1}, {0.0, -5, 1}, {0.0, 6, 1}, {20.0, 0, 1}, {20.0, -5, 0}, {50.0, 6, 0}, {0.5, -1, 0}};
  for (const Case& c : cases) {
    TickFrames frames;
    const zarn_tick_info info = tick_from(c.speed, c.lever, frames);
    // Worked out from the samples themselves, both channels, so the silent flag is checked against
    // the sound and not only against the table.
    const bool zero = std::all_of(frames.begin(), frames.end(), [](std::int16_t v) { return v == 0; });
    EXPECT_EQ(info.silent, c.silent) << "speed " << c.speed << ", lever " << c.lever;
    EXPECT_EQ(zero, c.silent == 1) << "speed " << c.speed << ", lever " << c.lever;
  }
}

TEST(CInterface, ARejectedTickWritesNothingAndLeavesTheDriveAsItWas) {
  Drive drive(zarn_drive_create());
  TickFrames frames;
  // A non-zero pattern, so that a rejected tick writing mere silence would show up as well.
  frames.fill(0x5555);
  zarn_tick_info info;
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_ERROR_NO_TICK);
  // One step past each end of the lever, -6 and 7, then a value far outside.
  for (const int lever : {ZARN_LEVER_MIN - 1, ZARN_LEVER_MAX + 1, -1000000}) {
    EXPECT_EQ(zarn_drive_tick(drive.get(), lever, frames.data()), ZARN_ERROR_LEVER) << lever;
  }
  EXPECT_EQ(zarn_drive_tick(drive.get(), 0, nullptr), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_drive_tick(nullptr, 0, frames.data()), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_drive_last_tick(nullptr, &info), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), nullptr), ZARN_ERROR_NULL);
  // Checked once after the whole series of rejected calls; a write by one of them would still be
  // there, as no tick has succeeded yet.
  for (const std::int16_t sample : frames) ASSERT_EQ(sample, 0x5555);
  // Still no tick to report: a rejected call must not count as one, nor leave half-filled info
  // behind.
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_ERROR_NO_TICK);

  // The first tick after the rejections is a fresh drive's first tick.
  TickFrames fresh;
  ASSERT_EQ(zarn_drive_tick(drive.get(), -5, frames.data()), ZARN_OK);
  // The temporary Drive lives to the end of the full expression, so its pointer stays valid
  // throughout the call.
  ASSERT_EQ(zarn_drive_tick(Drive(zarn_drive_create()).get(), -5, fresh.data()), ZARN_OK);
  EXPECT_EQ(frames, fresh);
  ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
  EXPECT_EQ(info.tick, 1);
  // An exact comparison: one tick at -5 from standstill must land on this very double, so a change
  // to the model's acceleration or its order of arithmetic shows here.
  EXPECT_EQ(info.next_speed, 0.25948);
  zarn_drive_destroy(nullptr);
}

TEST(CInterface, TwoDrivesOnTwoThreadsAtOnceGiveTheSameBits) {
  const Script script = parse(kRun);
  std::vector<std::int16_t> first;
  std::vector<std::int16_t> second;
  // The lambda captures by reference, so script and second must outlive the thread. Each thread
  // writes its own vector and has its own drive inside render.
  std::thread other([&] { second = render(script.get()); });
  first = render(script.get());
  // The join has to come before second is read; without it the comparison would race with the
  // other thread's writes.
  other.join();
  // Pins the length first, since two equally short or empty renders would compare equal below.
  ASSERT_EQ(first.size(), static_cast<std::size_t>(zarn_script_ticks(script.get())) * ZARN_FRAMES_PER_TICK * 2);
  EXPECT_TRUE(first == second);
}

TEST(CInterface, ScriptsStepByStep) {
  // Durations may mix units: a second is 20 ticks, so 0.1s is 2 ticks and the total is 2 + 2 + 1 =
  // 5.
  const Script script = parse("-5:2t,0:0.1s,6:1t");
  ASSERT_EQ(zarn_script_ticks(script.get()), 5);
  const int expected[] = {-5, -5, 0, 0, 6};
  for (std::int64_t i = 0; i < 5; ++i) {
    // 99 is no lever position, so a call that returned ZARN_OK without writing would be caught.
    int lever = 99;
    ASSERT_EQ(zarn_script_lever(script.get(), i, &lever), ZARN_OK);
    EXPECT_EQ(lever, expected[i]) << "tick " << i;
  }
  int lever = 99;
  // Valid indexes run from 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(zarn_script_lever(script.get(), 5, &lever), ZARN_ERROR_RANGE);
  EXPECT_EQ(zarn_script_lever(script.get(), -1, &lever), ZARN_ERROR_RANGE);
  // A failed lookup leaves the caller's variable alone.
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
    // Must throw: if it returned normally, expected would stay empty and the ASSERT below would
    // fail.
    zarn::test::parse_lever_script(text);
  } catch (const zarn::ScriptError& error) {
    expected = error.what();
  }
  ASSERT_EQ(expected, "step 2 \"7:2s\": lever position 7 is outside -5 to 6");

  // Any non-null pointer serves here, as it is never dereferenced. A failed parse has to overwrite
  // it with null, or a caller that destroys its handle regardless would free something that is not
  // a script.
  zarn_script* script = reinterpret_cast<zarn_script*>(&expected);  // must be reset
  std::array<char, 128> message;
  EXPECT_EQ(zarn_script_parse(text, &script, message.data(), message.size()), ZARN_ERROR_SCRIPT);
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(std::string(message.data()), expected);

  // Too small for the message: 8 bytes take the 7 characters of "step 2 " and the terminator, so
  // the text is cut but still a valid string.
  std::array<char, 8> small;
  small.fill('#');
  EXPECT_EQ(zarn_script_parse(text, &script, small.data(), small.size()), ZARN_ERROR_SCRIPT);
  EXPECT_EQ(std::string(small.data()), "step 2 ");
  EXPECT_EQ(zarn_script_parse(text, &script, nullptr, 0), ZARN_ERROR_SCRIPT);

  // One line whatever the script holds: control characters as the renderer escapes them.
  EXPECT_EQ(zarn_script_parse("5:1t\n,\x1b[2J6:1t", &script, message.data(), message.size()), ZARN_ERROR_SCRIPT);
  // The newline stands before the comma, so it belongs to step 1, whose duration then no longer
  // ends in its unit. Parsing stops there and step 2 is never reported.
  EXPECT_STREQ(message.data(), "step 1 \"5:1t\\n\": duration \"1t\\n\" needs the unit t (ticks) or s (seconds)");
  EXPECT_EQ(zarn_script_parse("5:1t,\x1b[2J6:1t", &script, message.data(), message.size()), ZARN_ERROR_SCRIPT);
  // Without the newline step 1 is valid and the escape byte in step 2 is at fault. It comes out as
  // the four printable characters \x1b, so the message cannot drive a terminal.
  EXPECT_STREQ(message.data(), "step 2 \"\\x1b[2J6:1t\": lever position \"\\x1b[2J6\" is not an integer");

  EXPECT_EQ(zarn_script_parse(nullptr, &script, message.data(), message.size()), ZARN_ERROR_NULL);
  EXPECT_EQ(std::string(message.data()), zarn_error_message(ZARN_ERROR_NULL));
  // The script text is valid, so the missing place for the result is what gets rejected.
  EXPECT_EQ(zarn_script_parse("0:1t", nullptr, nullptr, 0), ZARN_ERROR_NULL);
}

// The text of a script or a recording through the snprintf-like calls.
template <typename T>
std::string text_of(size_t (*text)(const T*, char*, size_t), const T* of) {
  // The first call only measures: with no buffer it returns the length without the terminator. The
  // second passes size() + 1 because the string's storage has room for the terminator after its
  // last character.
  std::string out(text(of, nullptr, 0), '#');
  EXPECT_EQ(text(of, out.data(), out.size() + 1), out.size());
  return out;
}

TEST(CInterface, ScriptsAreWrittenInTheOneCanonicalForm) {
  // Equal neighbours merge and durations become the shortest decimal seconds. In the second case
  // 2t and 0.1s at -5 make 4 ticks, 0.2s; 61t is 61 / 20 = 3.05s and 1t is 0.05s.
  const struct {
    const char* text;
    const char* canonical;
  } kCases[] = {
      {"-5:1200t,0:10.00s,6:600t", "-5:60s,0:10s,6:30s"},
      {"-5:2t,-5:0.1s,0:61t,6:1t", "-5:0.2s,0:3.05s,6:0.05s"},
  };
  for (const auto& c : kCases) EXPECT_EQ(text_of(zarn_script_text, parse(c.text).get()), c.canonical);

  const Script script = parse("-5:61t");
  std::array<char, 6> small;
  small.fill('#');
  // The return value is the full length even when the text is cut, which is how a caller learns
  // what size it needs. Six bytes hold five characters and the terminator.
  EXPECT_EQ(zarn_script_text(script.get(), small.data(), small.size()), 8u);  // "-5:3.05s"
  EXPECT_STREQ(small.data(), "-5:3.");
  // Size 0 must write nothing, not even a terminator, although the pointer is valid; the '-' from
  // the call before has to survive.
  EXPECT_EQ(zarn_script_text(script.get(), small.data(), 0), 8u);
  EXPECT_EQ(small[0], '-');
  EXPECT_EQ(zarn_script_text(nullptr, small.data(), small.size()), 0u);
  EXPECT_STREQ(small.data(), "");
}

TEST(CInterface, ARecorderWritesWhatWasPlayedAndPlaysBackTickForTick) {
  const Recorder recorder(zarn_recorder_create());
  EXPECT_EQ(text_of(zarn_recorder_text, recorder.get()), "");
  // Nine ticks in five runs. Neutral appears at both ends, so the text must keep two separate
  // steps for it: only adjacent equal positions merge.
  const int drive[] = {0, 0, -5, -5, -5, 3, 6, 6, 0};
  for (const int lever : drive) EXPECT_EQ(zarn_recorder_add(recorder.get(), lever), ZARN_OK);
  EXPECT_EQ(zarn_recorder_add(recorder.get(), 7), ZARN_ERROR_LEVER);
  EXPECT_EQ(zarn_recorder_add(recorder.get(), -6), ZARN_ERROR_LEVER);
  EXPECT_EQ(zarn_recorder_add(nullptr, 0), ZARN_ERROR_NULL);
  // Still 9: the two rejected positions were not recorded.
  EXPECT_EQ(zarn_recorder_ticks(recorder.get()), 9);
  EXPECT_EQ(zarn_recorder_ticks(nullptr), 0);
  const std::string text = text_of(zarn_recorder_text, recorder.get());
  EXPECT_EQ(text, "0:0.1s,-5:0.15s,3:0.05s,6:0.1s,0:0.05s");
  // Reading the recorder's text back closes the circle: its positions must equal the ones added,
  // tick by tick.
  const Script script = parse(text.c_str());
  ASSERT_EQ(zarn_script_ticks(script.get()), 9);
  for (std::int64_t i = 0; i < 9; ++i) {
    int lever = 99;
    EXPECT_EQ(zarn_script_lever(script.get(), i, &lever), ZARN_OK);
    EXPECT_EQ(lever, drive[i]) << "tick " << i;
  }
  EXPECT_EQ(zarn_recorder_text(nullptr, nullptr, 0), 0u);
  zarn_recorder_destroy(nullptr);
}

// The limit is 24 x 3600 s x 20 ticks = 1,728,000 ticks. The first 20 ticks at position 1 make 1s,
// and the other 1,727,980 make 86,399s.
TEST(CInterface, ARecorderStopsAtTwentyFourHours) {
  const Recorder recorder(zarn_recorder_create());
  for (std::int64_t tick = 0; tick < 1'728'000; ++tick) ASSERT_EQ(zarn_recorder_add(recorder.get(), tick < 20 ? 1 : 2), ZARN_OK);
  // At the limit both kinds of addition are refused: one that would lengthen the last step, and
  // one that would open a new step.
  EXPECT_EQ(zarn_recorder_add(recorder.get(), 2), ZARN_ERROR_RANGE);
  EXPECT_EQ(zarn_recorder_add(recorder.get(), 3), ZARN_ERROR_RANGE);
  EXPECT_EQ(zarn_recorder_ticks(recorder.get()), 1'728'000);
  EXPECT_EQ(text_of(zarn_recorder_text, recorder.get()), "1:1s,2:86399s");
}

TEST(CInterface, TheDrivesWords) {
  const Drive drive(zarn_drive_create());
  EXPECT_STREQ(zarn_drive_notch_name(drive.get(), -5), "P5");
  EXPECT_STREQ(zarn_drive_notch_name(drive.get(), 0), "N");
  EXPECT_STREQ(zarn_drive_notch_name(drive.get(), 6), "B6");
  // Positive mode numbers are pulse counts, while 0 and the negative ones tested here name an
  // asynchronous note.
  EXPECT_STREQ(zarn_drive_mode_name(drive.get(), 0), "async F4");
  EXPECT_STREQ(zarn_drive_mode_name(drive.get(), -3), "async B\u266d4");
  EXPECT_STREQ(zarn_drive_mode_name(drive.get(), 15), "sync 15 pulses");
  EXPECT_STREQ(zarn_drive_mode_name(drive.get(), 1), "1 pulse");
  // The note heard depends on the lever as well as the mode: mode -6 sounds E flat 5 under power
  // but G5 at neutral, and mode 0, named after F4, sounds G5 when braking.
  EXPECT_STREQ(zarn_drive_sounding_note(drive.get(), -6, -1), "E\u266d5");
  EXPECT_STREQ(zarn_drive_sounding_note(drive.get(), -6, 0), "G5");
  EXPECT_STREQ(zarn_drive_sounding_note(drive.get(), 0, 6), "G5");
  EXPECT_STREQ(zarn_drive_sounding_mode_name(drive.get(), -6, -1), "async E\u266d5");
  EXPECT_STREQ(zarn_drive_sounding_mode_name(drive.get(), -6, 0), "async G5");
  EXPECT_STREQ(zarn_drive_sounding_mode_name(drive.get(), 15, 6), "sync 15 pulses");
  // Calls with no answer must return null. A synchronous mode has no note, yet it does have a
  // sounding mode name, as checked above. INT_MIN is written as a subtraction because 2147483648
  // does not fit an int.
  const struct {
    const char* what;
    const char* name;
  } kNone[] = {
      {"lever 7", zarn_drive_notch_name(drive.get(), 7)},
      {"lever INT_MIN", zarn_drive_notch_name(drive.get(), -2147483647 - 1)},
      {"no drive", zarn_drive_notch_name(nullptr, 0)},
      {"mode -9", zarn_drive_mode_name(drive.get(), -9)},
      {"mode 2", zarn_drive_mode_name(drive.get(), 2)},
      {"no drive's mode", zarn_drive_mode_name(nullptr, 0)},
      {"synchronous", zarn_drive_sounding_note(drive.get(), 15, -5)},
      {"mode 7", zarn_drive_sounding_note(drive.get(), 7, -5)},
      {"lever off the lever", zarn_drive_sounding_note(drive.get(), 0, -6)},
      {"no drive's note", zarn_drive_sounding_note(nullptr, 0, -5)},
      {"sounding name off the lever", zarn_drive_sounding_mode_name(drive.get(), 15, 7)},
      {"no drive's sounding name", zarn_drive_sounding_mode_name(nullptr, 15, -5)},
  };
  for (const auto& c : kNone) EXPECT_EQ(c.name, nullptr) << c.what;
  EXPECT_EQ(ZARN_SPEED_BAR_MAX, zarn::kSpeedBarMax);
  EXPECT_EQ(ZARN_RAMP_BAR_MAX, 1500);
  EXPECT_EQ(ZARN_EFFORT_BAR_MAX, 500);
}

TEST(CInterface, AControllerMovesTheLeverAsTheProgramsMappingDoes) {
  // An axis 0..1199 (100 a zone), its buttons and D-pad, polled in turn.
  const zarn_controller_reading kPolls[] = {
      {550, 0, 1199, 0, ZARN_POV_CENTRED},                  // first poll: only noted
      {560, 0, 1199, 0, ZARN_POV_CENTRED},                  // within the zone
      {624, 0, 1199, 0, ZARN_POV_CENTRED},                  // not a quarter past: held
      {625, 0, 1199, 0, ZARN_POV_CENTRED},                  // to notch 1
      {625, 0, 1199, ZARN_BUTTON_NOTCH_UP, ZARN_POV_CENTRED},
      {625, 0, 1199, ZARN_BUTTON_NOTCH_UP, ZARN_POV_CENTRED},  // still held: no press
      {625, 0, 1199, ZARN_BUTTON_NEUTRAL, 0},               // neutral wins over the D-pad's up
      {625, 0, 1199, 0, 18000},                             // D-pad down
      {0, 0, 0, ZARN_BUTTON_NOTCH_DOWN, ZARN_POV_CENTRED},  // no axis: the buttons still count
  };
  const Controller controller(zarn_controller_create());
  // The mapping remembers earlier polls, so it and the C controller must see the same readings in
  // the same order, each with the same current lever.
  zarn::ControllerMapping mapping = zarn::test::builtin_mapping();
  int lever = 0;
  for (const zarn_controller_reading& poll : kPolls) {
    const std::optional<int> expected =
        mapping.update({poll.x_min, poll.x_max, poll.x, poll.buttons, poll.pov}, lever);
    int target = 99;
    // The return value is both answer and error code: 1 for a move, 0 for none, or one of the
    // ZARN_ERROR codes.
    const int moved = zarn_controller_update(controller.get(), &poll, lever, &target);
    ASSERT_EQ(moved, expected ? 1 : 0) << "x " << poll.x << ", buttons " << poll.buttons;
    if (expected) {
      EXPECT_EQ(target, *expected);
      // Fed back into the next poll, since the buttons step from the current lever.
      lever = target;
    } else {
      EXPECT_EQ(target, 99);
    }
  }
  // The axis first takes the lever to 1, notch up takes it back to 0 and neutral keeps it there;
  // then D-pad down and the notch-down button each add one, giving 2.
  EXPECT_EQ(lever, 2);
  int target = 99;
  EXPECT_EQ(zarn_controller_update(controller.get(), &kPolls[0], 7, &target), ZARN_ERROR_LEVER);
  EXPECT_EQ(zarn_controller_update(nullptr, &kPolls[0], 0, &target), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_controller_update(controller.get(), nullptr, 0, &target), ZARN_ERROR_NULL);
  EXPECT_EQ(zarn_controller_update(controller.get(), &kPolls[0], 0, nullptr), ZARN_ERROR_NULL);
  // None of the four rejected calls wrote a target.
  EXPECT_EQ(target, 99);
  zarn_controller_destroy(nullptr);
}

TEST(CInterface, EveryCodeHasAMessageAndTheVersionIsTheProjects) {
  for (int code = 0; code >= -7; --code) {
    // ASSERT rather than EXPECT, because the strlen below must not be reached with a null pointer.
    ASSERT_NE(zarn_error_message(code), nullptr);
    EXPECT_GT(std::strlen(zarn_error_message(code)), 0u) << code;
  }
  EXPECT_STREQ(zarn_error_message(ZARN_ERROR_LEVER), "lever position outside the drive's lever");
  // An unknown code still gets a printable text, so callers need no null check before showing it.
  EXPECT_STREQ(zarn_error_message(42), "unknown error code");
  EXPECT_STREQ(zarn_version(), ZARN_EXPECTED_VERSION);
}

}  // namespace
