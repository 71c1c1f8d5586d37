#include "drive/drive_definition.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "drive/definition_keys.hpp"
#include "drive/drive_model.hpp"
#include "drive/drive_names.hpp"

namespace zarn {
namespace {

TEST(BuiltinDrive, IsTheRisingScaleOfFiveAndSixNotches) {
  const DriveDefinition& drive = builtin_drive();
  EXPECT_EQ(drive.name, "Rising scale");
  EXPECT_EQ(drive.lever_min(), -5);
  EXPECT_EQ(drive.lever_max(), 6);
  EXPECT_EQ(drive.notch_names.front(), "P5");
  EXPECT_EQ(drive.notch_names[5], "N");
  EXPECT_EQ(drive.notch_names.back(), "B6");
  EXPECT_EQ(drive.gain_law, GainLaw::kSignedSqrt);
  EXPECT_EQ(drive.inv_resistance_speed, 0.007692307692307693);
  EXPECT_EQ(drive.inv_full_modulation_speed, 0.007692307692307693);
  EXPECT_EQ(drive.speed_bar_max, 13000);
  EXPECT_EQ(drive.speed_unit, "");
}

TEST(BuiltinDrive, ModesAreTheNineNotesThenTheFiveSynchronousModes) {
  struct Expected {
    double from;
    ModeCode code;
    int segments;
    double powering_hz;  // 0 where the fundamental follows the speed at 1.975 Hz
  };
  constexpr double kG5 = 7.259174488208911;
  const Expected kModes[] = {
      {0.0, 0, 54, 3.2335948237666376},  {2.0, -1, 54, 3.6295872441044557}, {2.75, -2, 54, 4.0740740740740735},
      {3.5, -3, 54, 4.316331086335358},  {4.25, -4, 54, 4.844918145073785}, {5.0, -5, 54, 5.438236377857349},
      {5.75, -6, 54, 5.761610808195891}, {6.5, -7, 54, 6.467189647533275},  {7.25, -8, 54, kG5},
      {10.7, 15, 30, 0},                 {15.0, 9, 18, 0},                  {22.5, 5, 10, 0},
      {30.0, 3, 6, 0},                   {40.0, 1, 2, 0},
  };
  const DriveDefinition& drive = builtin_drive();
  ASSERT_EQ(drive.modes.size(), std::size(kModes));
  for (std::size_t i = 0; i < drive.modes.size(); ++i) {
    const ModeDefinition& mode = drive.modes[i];
    EXPECT_EQ(mode.from_speed, kModes[i].from) << "mode " << i;
    EXPECT_EQ(mode.code, kModes[i].code) << "mode " << i;
    EXPECT_EQ(mode.segments, kModes[i].segments) << "mode " << i;
    if (kModes[i].powering_hz == 0) {
      EXPECT_EQ(mode.hz_per_speed, 1.975) << "mode " << i;
    } else {
      EXPECT_EQ(mode.powering_hz, kModes[i].powering_hz) << "mode " << i;
      EXPECT_EQ(mode.unpowered_hz, kG5) << "mode " << i;
    }
  }
}

TEST(NotePitch, NamesWithSharpsFlatsAndOctaves) {
  struct Case {
    std::string_view name;
    float hz;
  };
  const Case kCases[] = {
      {"A4", 440.0f},        {"F4", 349.22824f},  {"G5", 783.99084f}, {"Bb4", 466.16376f}, {"B\u266d4", 466.16376f},
      {"E\u266d5", 622.25397f}, {"D#5", 622.25397f}, {"A0", 27.5f},     {"C9", 8372.0185546875f},   {"Cb5", 493.8833f},
      {"H4", 0},             {"A", 0},            {"A10", 0},         {"a4", 0},           {"A#b4", 0},
      {"", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(note_pitch(c.name), c.hz) << c.name;
}

// A small valid drive; each bad case below changes one thing in it.
constexpr std::string_view kSmall = R"(name = "Small"
description = "Two modes"
[lever]
powering = 2
braking = 2
effort_per_notch = 0.5
gain = "signed-sqrt"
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
[notes]
divisor = 108
[[modes]]
name = "async {note}"
from = 0
segments = 54
note = "C5"
[[modes]]
name = "sync 9 pulses"
from = 12.5
segments = 18
hz_per_speed = 2
)";

std::string changed(std::string_view from, std::string_view to) {
  std::string text(kSmall);
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// The small drive starting on a free carrier, its [modes.carrier] from line 26 on.
std::string free_start(std::string_view carrier) {
  return changed("name = \"async {note}\"\nfrom = 0\nsegments = 54\nnote = \"C5\"",
                 "name = \"async\"\nfrom = 0\nhz_per_speed = 2\n[modes.carrier]\n" + std::string(carrier));
}

// The same start in a triangle-carrier mode, its [modes.carrier] from line 27 on.
std::string free_triangle(std::string_view carrier) {
  return changed("name = \"async {note}\"\nfrom = 0\nsegments = 54\nnote = \"C5\"",
                 "name = \"async\"\nfrom = 0\npwm = \"triangle\"\nhz_per_speed = 2\n[modes.carrier]\n" + std::string(carrier));
}

// The free start's mode named "async {carrier}".
std::string carrier_named(std::string text) {
  return text.replace(text.find("name = \"async\""), 14, "name = \"async {carrier}\"");
}

// The small drive with its second mode, from 12.5, written anew.
std::string second_mode(std::string_view keys) {
  return changed("segments = 18\nhz_per_speed = 2", std::string(keys));
}

TEST(DriveDefinitionLoader, TheSmallDriveLoads) {
  DriveDefinition drive;
  ASSERT_EQ(load_drive_definition(kSmall, "small.toml", drive), "");
  EXPECT_EQ(drive.notch_names, (std::vector<std::string>{"P2", "P1", "N", "B1", "B2"}));
  ASSERT_EQ(drive.modes.size(), 2u);
  EXPECT_EQ(drive.modes[0].powering_hz, drive.modes[0].unpowered_hz);
  EXPECT_EQ(drive.modes[0].code, 0);
  EXPECT_EQ(drive.modes[1].code, 9);
  EXPECT_EQ(drive.modes[1].hz_per_speed, 2.0);
}

TEST(DriveDefinitionLoader, EachBadDefinitionGivesOneLineNamingItsPlaceAndKey) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case kCases[] = {
      {changed("powering = 2", "powering = "), "small.toml:4:12: does not parse: "},
      // A non-ASCII character where whitespace may stand: no undefined behaviour in the TOML library.
      {changed("powering = 2", "powering = 2 \u00a7"), "small.toml:4:14: does not parse: "},
      {changed("braking = 2\n", ""), "small.toml:3:1: lever.braking: missing"},
      {changed("gain = \"signed-sqrt\"", "gain = \"signed-sqrt\"\nspeed = 3"), "small.toml:8:9: lever.speed: unknown key"},
      {changed("powering = 2", "powering = 13"), "small.toml:4:12: lever.powering: must be from 1 to 12"},
      {changed("braking = 2", "braking = 0"), "small.toml:5:11: lever.braking: must be from 1 to 12"},
      {changed("powering = 2", "powering = 2.0"), "small.toml:4:12: lever.powering: must be a whole number"},
      {changed("gain = \"signed-sqrt\"", "gain = \"cubic\""),
       "small.toml:7:8: lever.gain: must be \"signed-sqrt\" or \"linear\""},
      {changed("effort_per_notch = 0.5", "effort_per_notch = 3"),
       "small.toml:6:20: lever.effort_per_notch: the largest gain 2.449489742783178 would take the sound beyond 16 bits "
       "(at most 32767 / 15000, 2.184466666666667)"},
      {changed("gain = \"signed-sqrt\"", "gain = \"linear\"\nnames = [\"A\", \"B\"]"),
       "small.toml:8:9: lever.names: must name all 5 positions, full power to full brake"},
      {changed("traction = 2.6", "traction = -2.6"), "small.toml:9:12: speed.traction: must be positive and finite"},
      {changed("step = 0.1", "step = nan"), "small.toml:11:8: speed.step: must be positive and finite"},
      {changed("resistance_speed = 130", "resistance_speed = 0.2"),
       "small.toml:10:20: speed.resistance_speed: the resistance would take the whole speed away in one tick"},
      {changed("[modulation]\nfull_speed = 130", "[modulation]\nfull_speed = 90"),
       "small.toml:18:14: modulation.full_speed: the modulation would reach 1 at full power (top speed 129.73999999998836): "
       "full_speed must be above it"},
      {changed("from = 0\n", "from = 1\n"), "small.toml:23:8: modes[0].from: the first mode must start from 0"},
      {changed("from = 12.5", "from = 0"), "small.toml:28:8: modes[1].from: must be above the mode before's (0)"},
      {changed("segments = 54", "segments = 0"), "small.toml:24:12: modes[0].segments: must be from 1 to 100"},
      {changed("segments = 18", "segments = 101"), "small.toml:29:12: modes[1].segments: must be from 1 to 100"},
      {changed("segments = 18", "segments = 17"),
       "small.toml:29:12: modes[1].segments: a synchronous mode has two segments per pulse: must be even"},
      {changed("note = \"C5\"", "note = \"H5\""),
       "small.toml:25:8: modes[0].note: not a note (a letter A to G, an optional # or b, an octave 0 to 9)"},
      {changed("note = \"C5\"", "hz = 0"), "small.toml:25:6: modes[0].hz: must be positive and finite"},
      {changed("note = \"C5\"", "hz = inf"), "small.toml:25:6: modes[0].hz: must be positive and finite"},
      {changed("note = \"C5\"", "note = \"C5\"\nhz = 4"),
       "small.toml:26:6: modes[0].hz: give the note or the hertz, not both"},
      {changed("hz_per_speed = 2", "hz_per_speed = 2\nnote = \"C5\""),
       "small.toml:30:16: modes[1].hz_per_speed: give either hz_per_speed (a fundamental following the speed) or "
       "note/hz (a fixed one)"},
      {changed("hz_per_speed = 2", "hz_per_speed = 0"),
       "small.toml:30:16: modes[1].hz_per_speed: must be positive and finite"},
      {changed("[notes]\ndivisor = 108\n", ""), "small.toml:23:8: modes[0].note: a note needs [notes] divisor"},
      {changed("name = \"Small\"", "name = \"\""), "small.toml:1:8: name: must not be empty"},
      {changed("name = \"Small\"", "name = \"a\\u001bb\""), "small.toml:1:8: name: holds a control character"},
      {changed("[[modes]]\nname = \"sync", "[[modes]]\nfrom = 20\n[[modes]]\nname = \"sync"),
       "small.toml:26:1: modes[1].name: missing"},
      // Free carriers.
      {free_start("hz = 11025"),
       "small.toml:26:6: modes[0].carrier.hz: 11025 Hz or more leaves fewer than four frames a segment: must be below "
       "11025"},
      {free_start("hz = 0.5"), "small.toml:26:6: modes[0].carrier.hz: must be from 1 up to below 11025"},
      {free_start("note = \"B9\""),
       "small.toml:26:8: modes[0].carrier.note: 11025 Hz or more leaves fewer than four frames a segment"},
      {free_start("hz = 1000\ndither = 50"),
       "small.toml:27:10: modes[0].carrier.dither: must be from 0 up to below 50"},
      {free_start("sweep = [-100, 800]"), "small.toml:26:9: modes[0].carrier.sweep: crosses 0 Hz: both ends must be positive"},
      {free_start("sweep = [100, 800, 900]"),
       "small.toml:26:9: modes[0].carrier.sweep: must be [hz at the mode's from, hz at the next mode's from]"},
      {free_start("hz = 1000\nnote = \"C5\""),
       "small.toml:26:6: modes[0].carrier.hz: give one of hz or note (constant), sweep (across the mode's speeds) or "
       "steps (by speed)"},
      {free_start("steps = [{from = 1, hz = 500}]"),
       "small.toml:26:18: modes[0].carrier.steps[0].from: the first step must start from the mode's from"},
      {free_start("steps = [{from = 0, hz = 500}, {from = 12.5, hz = 600}]"),
       "small.toml:26:40: modes[0].carrier.steps[1].from: must be below the next mode's from"},
      {free_start("hz = 500\nseed = 3"), "small.toml:27:8: modes[0].carrier.seed: seeds the dither and the random modulation: give dither or random_hz too"},
      {free_start("hz = 500\nwidth = 3"), "small.toml:27:9: modes[0].carrier.width: unknown key"},
      // The pattern language.
      {"format = 2\n" + std::string(kSmall), "small.toml:1:10: format: this build reads format 1 only"},
      {"format = \"1\"\n" + std::string(kSmall), "small.toml:1:10: format: this build reads format 1 only"},
      {changed("segments = 18", "pwm = \"square\"\nsegments = 18"),
       "small.toml:29:7: modes[1].pwm: must be \"segments\", \"triangle\" or \"sawtooth\""},
      {changed("segments = 18", "sampling = \"regular\"\nsegments = 18"),
       "small.toml:29:12: modes[1].sampling: only a triangle or sawtooth carrier samples the reference"},
      {changed("segments = 18", "pulses = 9"), "small.toml:29:10: modes[1].pulses: pulses count a triangle or sawtooth"},
      {changed("segments = 18", "pwm = \"triangle\"\nsegments = 18"),
       "small.toml:30:12: modes[1].segments: a triangle or sawtooth mode counts its carrier in pulses"},
      {changed("segments = 18", "pwm = \"triangle\"\npulses = 101"), "small.toml:30:10: modes[1].pulses: must be from 1 to 100"},
      {changed("segments = 18", "pwm = \"triangle\"\npulses = 0"), "small.toml:30:10: modes[1].pulses: must be from 1 to 100"},
      {changed("segments = 18", "segments = 18\namplitude = 1"),
       "small.toml:30:13: modes[1].amplitude: a segments mode's m must be below 1"},
      {changed("segments = 18", "pwm = \"triangle\"\npulses = 9\namplitude = 101"),
       "small.toml:31:13: modes[1].amplitude: must be from 0 to 100"},
      {changed("segments = 18", "pwm = \"triangle\"\npulses = 9\namplitude = [[20, 0.5], [15, 1]]"),
       "small.toml:31:25: modes[1].amplitude[1]: its speed must be above the point before's (20)"},
      {changed("segments = 18", "pwm = \"triangle\"\npulses = 9\namplitude = [[20, 0.5, 1]]"),
       "small.toml:31:14: modes[1].amplitude[0]: must be [speed, m], two numbers"},
      {changed("segments = 18", "pwm = \"triangle\"\npulses = 9\namplitude = []"),
       "small.toml:31:13: modes[1].amplitude: must be a number or 1 to 64 [speed, m] points"},
      {changed("from = 12.5", "from = 12.5\ndown_from = 13"),
       "small.toml:29:13: modes[1].down_from: must be at most the mode's from (12.5)"},
      {changed("from = 12.5", "from = 12.5\ndown_from = 0"),
       "small.toml:29:13: modes[1].down_from: must be above the mode before's from (0)"},
      {free_start("hz = 500\nrandom_hz = 100\nrandom_ms = 10"),
       "small.toml:27:13: modes[0].carrier.random_hz: random modulation needs pwm = \"triangle\" or \"sawtooth\""},
      {free_triangle("hz = 500\nrandom_hz = 100"),
       "small.toml:28:13: modes[0].carrier.random_hz: random modulation needs both random_hz (how far) and random_ms"},
      {free_triangle("hz = 500\nrandom_hz = 499.5\nrandom_ms = 10"),
       "small.toml:28:13: modes[0].carrier.random_hz: takes the carrier to 0.5 to 999.5 Hz: it must stay from 1 up to "
       "below 11025 Hz"},
      {free_triangle("sweep = [400, 11000]\nrandom_hz = 30\nrandom_ms = 10"),
       "small.toml:28:13: modes[0].carrier.random_hz: takes the carrier to 370 to 11030 Hz"},
      {free_triangle("hz = 500\nrandom_hz = 10\nrandom_ms = 0"),
       "small.toml:29:13: modes[0].carrier.random_ms: must be from 0.1 to 60000"},
      {changed("[[modes]]\nname = \"sync", "[[braking_modes]]\nname = \"b\"\nfrom = 1\nsegments = 2\nhz = 5\n[[modes]]\nname = \"sync"),
       "small.toml:28:8: braking_modes[0].from: the first mode must start from 0"},
      {changed("[[modes]]\nname = \"sync", "[[braking_modes]]\nname = \"b\"\nfrom = 0\nsegmnts = 2\n[[modes]]\nname = \"sync"),
       "small.toml:29:11: braking_modes[0].segmnts: unknown key: did you mean segments?"},
      // Angle patterns and three-level legs.
      {second_mode("angles = [20, 10]\nhz_per_speed = 2"),
       "small.toml:29:15: modes[1].angles[1]: must be above the angle before's (20)"},
      {second_mode("angles = [0, 10]\nhz_per_speed = 2"),
       "small.toml:29:11: modes[1].angles[0]: must be above 0 and below 90 (degrees)"},
      {second_mode("angles = [20, 90]\nhz_per_speed = 2"),
       "small.toml:29:15: modes[1].angles[1]: must be above 0 and below 90 (degrees)"},
      {second_mode("angles = []\nhz_per_speed = 2"), "small.toml:29:10: modes[1].angles: must hold 1 to 32 angles"},
      {second_mode("angles = [[0.5, 20, 40], [0.4, 25, 45]]\nhz_per_speed = 2"),
       "small.toml:29:27: modes[1].angles[1][0]: its m must be above the row before's (0.5)"},
      {second_mode("angles = [[0.5, 20, 40], [0.9, 25]]\nhz_per_speed = 2"),
       "small.toml:29:26: modes[1].angles[1]: must have as many angles as the first row (2)"},
      {second_mode("angles = [[0.5]]\nhz_per_speed = 2"), "small.toml:29:11: modes[1].angles[0]: must hold 1 to 32 angles"},
      {second_mode("angles = [20]\npulses = 3\nhz_per_speed = 2"),
       "small.toml:30:10: modes[1].pulses: an angle pattern is the switching itself: not with angles"},
      {second_mode("angles = [20]\nhz_per_speed = 2\ncarrier = { hz = 500 }"),
       "small.toml:31:11: modes[1].carrier: an angle pattern is the switching itself: not with angles"},
      {second_mode("angles = [20]\npwm = \"triangle\"\nhz_per_speed = 2"),
       "small.toml:30:7: modes[1].pwm: an angle pattern is the switching itself"},
      {std::string(kSmall) + "[inverter]\nlevels = 4\n", "small.toml:32:10: inverter.levels: must be from 2 to 3"},
      {std::string(kSmall) + "[inverter]\nlevels = 1\n", "small.toml:32:10: inverter.levels: must be from 2 to 3"},
      {std::string(kSmall) + "[inverter]\nthree_level = \"dipolar\"\n",
       "small.toml:32:15: inverter.three_level: drives a three-level leg: give levels = 3"},
      {std::string(kSmall) + "[inverter]\nlevels = 2\nthree_level = \"unipolar\"\n",
       "small.toml:33:15: inverter.three_level: drives a three-level leg: give levels = 3"},
      {std::string(kSmall) + "[inverter]\nlevels = 3\nthree_level = \"tripolar\"\n",
       "small.toml:33:15: inverter.three_level: must be \"unipolar\" or \"dipolar\""},
      {std::string(kSmall) + "[inverter]\nlevels = 3\n",
       "small.toml:24:12: modes[0].segments: a three-level inverter's mode needs pwm = \"triangle\" or \"sawtooth\", or angles"},
      {second_mode("pwm = \"triangle\"\npulses = 9\nhz_per_speed = 2\nthree_level = \"dipolar\""),
       "small.toml:32:15: modes[1].three_level: drives a three-level leg: give [inverter] levels = 3"},
      {std::string(kSmall) + "[inverter]\nlevel = 3\n", "small.toml:32:9: inverter.level: unknown key: did you mean levels?"},
      // The nearest known key of the same table, a swap or a letter away.
      {changed("segments = 54", "segmnets = 54"), "small.toml:24:12: modes[0].segmnets: unknown key: did you mean segments?"},
      {changed("step = 0.1", "step = 0.1\ntracton = 1"), "small.toml:12:11: speed.tracton: unknown key: did you mean traction?"},
      {changed("name = \"Small\"", "nme = \"Small\""), "small.toml:1:7: nme: unknown key: did you mean name?"},
      {free_start("hz = 500\nditer = 3"), "small.toml:27:9: modes[0].carrier.diter: unknown key: did you mean dither?"},
      {changed("segments = 54\nnote = \"C5\"", "segments = 54\nhz_per_speed = 2\ncarrier = { hz = 500 }"),
       "small.toml:24:12: modes[0].segments: give segments (a carrier locked to the fundamental) or carrier, not both"},
      {changed("name = \"async {note}\"\nfrom = 0\nsegments = 54", "name = \"async {note}\"\nfrom = 0\ncarrier = { hz = 500 }"),
       "small.toml:25:8: modes[0].note: under a free carrier the fundamental follows the speed: give hz_per_speed"},
      {changed("segments = 18\nhz_per_speed = 2", "hz_per_speed = 2\ncarrier = { sweep = [500, 900] }"),
       "small.toml:30:21: modes[1].carrier.sweep: runs to the next mode's from, and the last mode has none"},
      // A string left open at its line's end, or at the text's, is named so (not as a control character).
      {changed("name = \"Small\"", "name = \"Small"), "small.toml:1:14: this string is not closed"},
      {changed("name = \"Small\"", "name = 'Small"), "small.toml:1:14: this string is not closed"},
      {std::string(kSmall) + "x = \"open", "small.toml:31:10: this string is not closed"},
      {changed("name = \"Small\"", "name = \"Sm\u0001all\""), "small.toml:1:11: does not parse: Error while parsing string"},
      {carrier_named(free_start("sweep = [500, 900]")),
       "small.toml:22:8: modes[0].name: {carrier} needs a carrier at one frequency (hz or note)"},
      {changed("name = \"async {note}\"", "name = \"async {carrier}\""),
       "small.toml:22:8: modes[0].name: {carrier} needs a free carrier: a locked one moves with the fundamental"},
  };
  for (const Case& c : kCases) {
    DriveDefinition drive;
    const std::string message = load_drive_definition(c.text, "small.toml", drive);
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.text;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_TRUE(drive.modes.empty()) << "the drive was changed by: " << c.message;
  }
}

// Each way of giving a free carrier, as the drive model reads it: the
// carrier frequency at a speed, and the dither as a fraction.
TEST(DriveDefinitionLoader, AFreeCarrierIsConstantSweptOrSteppedBySpeed) {
  struct Case {
    std::string carrier;
    double speed;
    double carrier_hz;
  };
  const Case cases[] = {
      {"hz = 1050", 3.0, 1050},
      {"note = \"A5\"", 3.0, 880},  // the note's pitch, no divisor: the carrier sounds it
      {"sweep = [400, 1400]", 0, 400},
      {"sweep = [400, 1400]", 6.25, 900},
      {"sweep = [400, 1400]", 12.4999, 1399.992},
      {"steps = [{from = 0, note = \"C5\"}, {from = 4, hz = 700}]", 3.99, 523.25113},
      {"steps = [{from = 0, note = \"C5\"}, {from = 4, hz = 700}]", 4, 700},
      {"hz = 1200\ndither = 20\nseed = 9", 1, 1200},
  };
  for (const Case& c : cases) {
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(free_start(c.carrier), "small.toml", drive), "") << c.carrier;
    EXPECT_TRUE(drive.modes[0].free_carrier());
    EXPECT_EQ(drive.modes[0].segments, 0);
    const DriveTick tick = plan_drive_tick(drive, c.speed, -2);
    EXPECT_NEAR(tick.carrier_hz, c.carrier_hz, 1e-3) << c.carrier << " at " << c.speed;
    EXPECT_EQ(tick.request.carrier.hz, tick.carrier_hz);
    EXPECT_EQ(tick.request.fundamental_hz, c.speed * 2);
  }
  DriveDefinition dithered;
  ASSERT_EQ(load_drive_definition(free_start("hz = 1200\ndither = 20\nseed = 9"), "small.toml", dithered), "");
  EXPECT_EQ(plan_drive_tick(dithered, 1, -2).request.carrier, (FreeCarrier{1200, 0.2, 9}));
}

TEST(PatternLanguage, FormatOneIsTheDefaultAndLoadsTheSameDrive) {
  DriveDefinition absent, given;
  ASSERT_EQ(load_drive_definition(kSmall, "small.toml", absent), "");
  ASSERT_EQ(load_drive_definition("format = 1\n" + std::string(kSmall), "small.toml", given), "");
  EXPECT_EQ(given, absent);
}

// What a carrier-comparison mode asks of the synthesiser, at speed 20 (a
// fundamental of 40 Hz); the mode code counts its pulses, odd or even.
TEST(PatternLanguage, TheCarrierComparisonKeysReachTheSynthesiser) {
  struct Case {
    std::string keys;
    PwmModel pwm;
    Sampling sampling;
    std::int32_t pulses;
    ModeCode code;
    double carrier_hz;
  };
  const Case kCases[] = {
      {"pwm = \"triangle\"\npulses = 9\nhz_per_speed = 2", PwmModel::kTriangle, Sampling::kNatural, 9, 9, 360},
      {"pwm = \"sawtooth\"\nsampling = \"regular\"\npulses = 3\nhz_per_speed = 2", PwmModel::kSawtooth,
       Sampling::kRegular, 3, 3, 120},
      {"pwm = \"triangle\"\npulses = 1\nhz_per_speed = 2", PwmModel::kTriangle, Sampling::kNatural, 1, 1, 40},
      {"pwm = \"triangle\"\nhz_per_speed = 2\ncarrier = { hz = 1000 }", PwmModel::kTriangle, Sampling::kNatural, 0,
       -1, 1000},
  };
  for (const Case& c : kCases) {
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(second_mode(c.keys), "small.toml", drive), "") << c.keys;
    const DriveTick tick = plan_drive_tick(drive, 20, -2);
    EXPECT_EQ(tick.request.pwm, c.pwm) << c.keys;
    EXPECT_EQ(tick.request.sampling, c.sampling) << c.keys;
    EXPECT_EQ(tick.request.pulses, c.pulses) << c.keys;
    EXPECT_EQ(tick.mode, c.code) << c.keys;
    EXPECT_EQ(tick.carrier_hz, c.carrier_hz) << c.keys;
    EXPECT_EQ(tick.request.fundamental_hz, 40) << c.keys;
  }
  DriveDefinition random;
  ASSERT_EQ(load_drive_definition(free_triangle("hz = 1000\nrandom_hz = 200\nrandom_ms = 5\nseed = 4"), "small.toml",
                                  random),
            "");
  EXPECT_EQ(plan_drive_tick(random, 3, -2).request.carrier, (FreeCarrier{1000, 0, 4, 200, 5}));
}

// amplitude overrides full_speed: a number everywhere in its mode, points
// linear between and held beyond; above 1 in a triangle mode.
TEST(PatternLanguage, AmplitudeGivesTheModulationIndexBySpeed) {
  struct Case {
    std::string amplitude;
    double speed;
    double m;
  };
  const Case kCases[] = {
      {"0.8", 12.5, 0.8},
      {"0.8", 100, 0.8},
      {"[[20, 0.4], [30, 1.2], [50, 10]]", 12.5, 0.4},  // held below the first point
      {"[[20, 0.4], [30, 1.2], [50, 10]]", 25, 0.8},
      {"[[20, 0.4], [30, 1.2], [50, 10]]", 30, 1.2},
      {"[[20, 0.4], [30, 1.2], [50, 10]]", 40, 5.6},
      {"[[20, 0.4], [30, 1.2], [50, 10]]", 129, 10},  // held above the last
  };
  for (const Case& c : kCases) {
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(second_mode("pwm = \"triangle\"\npulses = 9\nhz_per_speed = 2\namplitude = " +
                                                c.amplitude),
                                    "small.toml", drive),
              "")
        << c.amplitude;
    EXPECT_DOUBLE_EQ(plan_drive_tick(drive, c.speed, -2).request.modulation, c.m) << c.amplitude << " at " << c.speed;
  }
  // Without amplitude a mode keeps speed / full_speed: the first mode here, 13 / 130.
  DriveDefinition drive;
  ASSERT_EQ(load_drive_definition(second_mode("segments = 18\nhz_per_speed = 2\namplitude = 0.5"), "small.toml", drive),
            "");
  EXPECT_EQ(plan_drive_tick(drive, 12, -2).request.modulation, 12.0 / 130);
  EXPECT_EQ(plan_drive_tick(drive, 13, -2).request.modulation, 0.5);
  // Full voltage from full_speed is refused only where a segments mode would take it.
  const auto low_full_speed = [](std::string text) { return text.replace(text.find("full_speed = 130"), 16, "full_speed = 20"); };
  DriveDefinition refused, accepted;
  EXPECT_NE(load_drive_definition(low_full_speed(free_triangle("hz = 500")), "small.toml", refused), "");
  std::string triangles = free_triangle("hz = 500");
  triangles.replace(triangles.find("segments = 18"), 13, "pwm = \"sawtooth\"\npulses = 9");
  EXPECT_EQ(load_drive_definition(low_full_speed(triangles), "small.toml", accepted), "");
  EXPECT_EQ(plan_drive_tick(accepted, 100, -2).request.modulation, 1);
}

// While the lever brakes a drive with [[braking_modes]] plays them, by their
// own thresholds, numbered after every entry of [[modes]].
TEST(PatternLanguage, ABrakingTableIsPlayedWhileBraking) {
  const std::string text = std::string(kSmall) +
                           "[[braking_modes]]\nname = \"brake async\"\nfrom = 0\nsegments = 20\nhz = 12\n"
                           "[[braking_modes]]\nname = \"brake 3 pulses\"\nfrom = 30\nsegments = 6\nhz_per_speed = 2\n";
  DriveDefinition drive;
  ASSERT_EQ(load_drive_definition(text, "small.toml", drive), "");
  struct Case {
    double speed;
    int lever;
    std::size_t entry;
    double carrier_hz;
  };
  const Case kCases[] = {
      {20, -2, 1, 720},  // powering: [[modes]], 18 segments of 40 Hz
      {20, 0, 1, 720},   // coasting too
      {20, 1, 2, 240},   // braking: 20 segments of 12 Hz
      {35, 2, 3, 420},   // 6 segments of 70 Hz
  };
  for (const Case& c : kCases) {
    const DriveTick tick = plan_drive_tick(drive, c.speed, c.lever);
    EXPECT_EQ(tick.mode_index, c.entry) << c.speed << " at " << c.lever;
    EXPECT_EQ(tick.carrier_hz, c.carrier_hz) << c.speed << " at " << c.lever;
  }
  EXPECT_EQ(entry_sounding_name(drive, 3, 2), "brake 3 pulses");
  EXPECT_EQ(entry_sounding_name(drive, 4, 2), "");
}

// Two entries with one code are two modes: the trace's entry and the name tell them apart.
TEST(PatternLanguage, EveryEntryIsItsOwnMode) {
  DriveDefinition drive;
  ASSERT_EQ(load_drive_definition(std::string(kSmall) +
                                      "[[modes]]\nname = \"sync 9 again\"\nfrom = 40\nsegments = 18\nhz_per_speed = 2\n",
                                  "small.toml", drive),
            "");
  const DriveTick before = plan_drive_tick(drive, 39, -2);
  const DriveTick after = plan_drive_tick(drive, 41, -2);
  EXPECT_EQ(before.mode, after.mode);
  EXPECT_EQ(before.mode_index, 1u);
  EXPECT_EQ(after.mode_index, 2u);
  EXPECT_EQ(entry_sounding_name(drive, after.mode_index, -2), "sync 9 again");
}

// down_from: entered at from on the way up, left only under down_from on the way down.
TEST(PatternLanguage, DownFromHoldsTheModeAsTheSpeedFalls) {
  DriveDefinition drive;
  ASSERT_EQ(load_drive_definition(changed("from = 12.5", "from = 12.5\ndown_from = 10"), "small.toml", drive), "");
  struct Case {
    double speed;
    std::size_t previous;
    std::size_t entry;
  };
  const Case kCases[] = {
      {12, 0, 0},     // rising: not yet
      {12.5, 0, 1},   // rising: from
      {12, 1, 1},     // falling: held under from
      {10, 1, 1},     // held at down_from itself
      {9.99, 1, 0},   // left under it
      {11, 0, 0},     // and not entered again until from
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(select_mode(drive, c.speed, -2, c.previous), c.entry) << c.speed << " after " << c.previous;
  }
  // Ticks carry it: coasting down from 12.6 the mode stays until the speed is below 10.
  DriveState state{12.6, 0, {}, 1};
  std::array<StereoFrame, kFramesPerBuffer> frames{};
  double speed = state.speed;
  std::size_t entry = 1;
  while (speed >= 9) {
    speed = state.speed;
    entry = run_drive_tick(drive, state, 0, frames).mode_index;
    EXPECT_EQ(entry, speed >= 10 ? 1u : 0u) << speed;
  }
}

// An angle table's row for the tick's m, interpolated between rows; its
// mode counts 2k + 1 pulses for k angles a quarter-wave.
TEST(PatternLanguage, AnAngleTableGivesTheTickTheAnglesOfItsModulation) {
  struct Case {
    std::string angles;
    double speed;  // m = 0.2 at 12.5 rising to 0.6 at 52.5
    std::vector<double> expected;
  };
  const Case kCases[] = {
      {"[[0.2, 10, 30], [0.6, 20, 50]]", 12.5, {10, 30}},
      {"[[0.2, 10, 30], [0.6, 20, 50]]", 32.5, {15, 40}},
      {"[[0.2, 10, 30], [0.6, 20, 50]]", 100, {20, 50}},
      {"[[0.3, 10, 30], [0.6, 20, 50]]", 13, {10, 30}},  // below the first row's m: its angles
      {"[18, 36, 54]", 40, {18, 36, 54}},
  };
  for (const Case& c : kCases) {
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(second_mode("angles = " + c.angles +
                                                "\nhz_per_speed = 2\namplitude = [[12.5, 0.2], [52.5, 0.6]]"),
                                    "small.toml", drive),
              "")
        << c.angles;
    const DriveTick tick = plan_drive_tick(drive, c.speed, -2);
    EXPECT_EQ(tick.request.pwm, PwmModel::kAngles);
    ASSERT_EQ(tick.request.angle_count, static_cast<std::int32_t>(c.expected.size())) << c.angles;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_DOUBLE_EQ(tick.request.angles[i], c.expected[i]) << c.angles << " at " << c.speed;
    }
    EXPECT_EQ(tick.request.pulses, static_cast<std::int32_t>(2 * c.expected.size() + 1));
    EXPECT_EQ(tick.mode, tick.request.pulses);
    EXPECT_EQ(tick.carrier_hz, tick.request.pulses * c.speed * 2);
  }
  // A drive of angle modes alone, its fixed-fundamental start too, written and read back.
  DriveDefinition angles;
  std::string text = std::string(kSmall);
  text.replace(text.find("segments = 54"), 13, "angles = [18, 36, 54]");
  text.replace(text.find("segments = 18"), 13, "angles = [[0, 10], [1, 30]]");
  ASSERT_EQ(load_drive_definition(text, "small.toml", angles), "") << text;
  EXPECT_EQ(plan_drive_tick(angles, 1, -2).request.pulses, 7);
  EXPECT_EQ(write_drive_definition(angles).find("segments"), std::string::npos);
  DriveDefinition again;
  ASSERT_EQ(load_drive_definition(write_drive_definition(angles), "written.toml", again), "");
  EXPECT_EQ(again, angles);
}

// [inverter] levels = 3: every tick asks the synthesiser for three-level
// legs of the drive's scheme, or of its mode's; written and read back, the same drive.
TEST(PatternLanguage, AThreeLevelDriveAsksForItsLegsAndRoundTrips) {
  for (const std::string_view scheme : {"", "three_level = \"dipolar\"\n"}) {
    std::string text = free_triangle("hz = 500");
    text.replace(text.find("segments = 18"), 13, "angles = [20, 40]");
    // The start takes the other scheme than the drive's.
    text.replace(text.find("pwm = \"triangle\""), 16,
                 "pwm = \"triangle\"\nthree_level = \"" + std::string(scheme.empty() ? "dipolar" : "unipolar") + "\"");
    text += "[inverter]\nlevels = 3\n" + std::string(scheme);
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(text, "small.toml", drive), "") << scheme;
    const ThreeLevel expected = scheme.empty() ? ThreeLevel::kUnipolar : ThreeLevel::kDipolar;
    const ThreeLevel other = expected == ThreeLevel::kUnipolar ? ThreeLevel::kDipolar : ThreeLevel::kUnipolar;
    for (const auto& [speed, wanted] : {std::pair{5.0, other}, std::pair{40.0, expected}}) {
      const SynthRequest request = plan_drive_tick(drive, speed, -2).request;
      EXPECT_EQ(request.levels, 3);
      EXPECT_EQ(request.three_level, wanted) << speed;
    }
    DriveDefinition again;
    ASSERT_EQ(load_drive_definition(write_drive_definition(drive), "written.toml", again), "");
    EXPECT_EQ(again, drive);
  }
}

// The signals of a triangle drive show which table and which mode a tick
// plays: leg U's rises in one tick (50 ms) from its levels. From 0 a free
// carrier of 1000 Hz, from 12.5 (down from 10) 3 pulses locked at 2 Hz per
// unit of speed, and braking 15 pulses of a fixed 20 Hz.
TEST(PatternLanguage, TheLegsShowTheBrakingTableAndTheModeHeldOnTheWayDown) {
  std::string text = free_triangle("hz = 1000");
  text.replace(text.find("segments = 18"), 13, "pwm = \"triangle\"\npulses = 3\ndown_from = 10");
  text += "[[braking_modes]]\nname = \"brake\"\nfrom = 0\npwm = \"triangle\"\npulses = 15\nhz = 20\n";
  DriveDefinition drive;
  ASSERT_EQ(load_drive_definition(text, "small.toml", drive), "");
  struct Case {
    const char* what;
    double speed;
    int lever;
    std::size_t previous;
    double rises;  // per tick
  };
  const Case kCases[] = {
      {"rising to 11: the free carrier", 11, -2, 0, 1000 * 0.05},
      {"falling to 11: 3 pulses held", 11, -2, 1, 3 * 22 * 0.05},
      {"falling under 10: the free carrier again", 9.9, -2, 1, 1000 * 0.05},
      {"braking at 11: the braking table's 15 pulses", 11, 2, 1, 15 * 20 * 0.05},
  };
  for (const Case& c : kCases) {
    const DriveTick tick = plan_drive_tick(drive, c.speed, c.lever, c.previous);
    std::array<LegLevels, kFramesPerBuffer> levels{};
    comparison_link_levels(levels, tick.request, 0, {});
    int rises = 0;
    for (std::size_t n = 1; n < levels.size(); ++n) rises += levels[n - 1][0] < 0.5 && levels[n][0] >= 0.5 ? 1 : 0;
    EXPECT_NEAR(rises, c.rises, 1) << c.what;
  }
}

TEST(DefinitionKeys, AMistypedKeyIsAnsweredWithTheNearestOfItsTableOnly) {
  struct Case {
    KeyTable table;
    std::string_view typed;
    std::string_view nearest;
  };
  const Case kCases[] = {
      {KeyTable::kMode, "segmnets", "segments"}, {KeyTable::kMode, "Segments", "segments"},
      {KeyTable::kMode, "hz_per_sped", "hz_per_speed"}, {KeyTable::kLever, "brakng", "braking"},
      {KeyTable::kTop, "mode", "modes"},
      // Too far from every key, or a key of another table: no guess.
      {KeyTable::kMode, "steps", ""}, {KeyTable::kCarrier, "width", ""}, {KeyTable::kSpeed, "powering", ""},
      {KeyTable::kTop, "x", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(nearest_key(c.table, c.typed), c.nearest) << c.typed;
}

TEST(DefinitionKeys, NumbersInMessagesAreTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case kCases[] = {
      {0, "0"}, {130, "130"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e6, "1000000"}, {11025, "11025"},
      {32767.0 / 15000.0, "2.184466666666667"}, {1e-7, "1e-7"}, {0.000123, "0.000123"}, {1.5e300, "1.5e300"},
  };
  for (const Case& c : kCases) EXPECT_EQ(shortest(c.value), c.text) << c.text;
}

// The docs' key tables are the loader's: each printed table stands in the page as it is.
TEST(DefinitionKeys, TheDocsHoldEveryKeyTableAsTheLoaderPrintsIt) {
  std::ifstream file(ZARN_DEFINITION_DOCS);
  ASSERT_TRUE(file) << ZARN_DEFINITION_DOCS;
  const std::string docs((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const KeyTable table : {KeyTable::kTop, KeyTable::kLever, KeyTable::kSpeed, KeyTable::kDisplay,
                               KeyTable::kModulation, KeyTable::kNotes, KeyTable::kMode,
                               KeyTable::kCarrier,
                               KeyTable::kCarrierStep, KeyTable::kSound, KeyTable::kMotor, KeyTable::kGear,
                               KeyTable::kCab, KeyTable::kInverter}) {
    const std::string printed = key_table_markdown(table);
    EXPECT_NE(docs.find(printed), std::string::npos) << "docs/drive-definitions.md lacks:\n" << printed;
  }
}

// "{carrier}" in a free carrier's name: its note, or its hertz to 0.1.
TEST(DriveDefinitionLoader, ACarrierInTheNameIsTheModesOwn) {
  for (const auto& [carrier, shown] : {std::pair{"hz = 1050", "async 1050 Hz"}, std::pair{"hz = 523.25", "async 523.3 Hz"},
                                       std::pair{"note = \"A5\"", "async A5"}}) {
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(carrier_named(free_start(carrier)), "small.toml", drive), "") << carrier;
    EXPECT_EQ(drive.modes[0].powering_name, shown);
    EXPECT_EQ(drive.modes[0].unpowered_name, shown);
  }
}

TEST(DriveDefinitionWriter, WhatItWritesLoadsToTheSameDrive) {
  // A fixed fundamental in hertz while powering and from a note otherwise.
  std::string text = changed("note = \"C5\"", "hz = 4.75\nunpowered_note = \"D#5\"");
  text.replace(text.find("async {note}"), 12, "async low");
  DriveDefinition small;
  ASSERT_EQ(load_drive_definition(text, "small.toml", small), "");
  std::vector<DriveDefinition> free;
  for (const char* carrier : {"note = \"A5\"", "sweep = [400, 1400]", "hz = 1200\ndither = 20\nseed = 9",
                              "steps = [{from = 0, note = \"C5\"}, {from = 4, hz = 700}]"}) {
    ASSERT_EQ(load_drive_definition(free_start(carrier), "small.toml", free.emplace_back()), "") << carrier;
  }
  // Every key of the pattern language at once.
  DriveDefinition patterns;
  std::string pattern_text = free_triangle("sweep = [400, 900]\nrandom_hz = 50\nrandom_ms = 20\nseed = 7");
  pattern_text.replace(pattern_text.find("segments = 18"), 13,
                       "pwm = \"sawtooth\"\nsampling = \"regular\"\npulses = 9\ndown_from = 11\n"
                       "amplitude = [[12.5, 0.5], [40, 2]]");
  pattern_text += "[[modes]]\nname = \"angles\"\nfrom = 60\nangles = [[0.5, 12, 40], [0.9, 20, 60]]\nhz_per_speed = 2\n"
                  "[[modes]]\nname = \"angles fixed\"\nfrom = 70\nangles = [30]\nhz_per_speed = 2\n";
  pattern_text += "[[braking_modes]]\nname = \"brake\"\nfrom = 0\nsegments = 20\nhz = 12\namplitude = 0.7\n";
  ASSERT_EQ(load_drive_definition(pattern_text, "small.toml", patterns), "") << pattern_text;
  std::vector<const DriveDefinition*> drives{&builtin_drive(), &small, &patterns};
  for (const DriveDefinition& drive : free) drives.push_back(&drive);
  for (const DriveDefinition* drive : drives) {
    const std::string written = write_drive_definition(*drive);
    DriveDefinition again;
    ASSERT_EQ(load_drive_definition(written, "written.toml", again), "") << written;
    EXPECT_EQ(again, *drive) << written;
  }
}

}  // namespace
}  // namespace zarn
