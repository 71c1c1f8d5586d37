/*
 * Checks the path from a drive's TOML text to a usable DriveDefinition and back. Text goes into
 * load_drive_definition, which fills the drive and returns an empty string, or returns a one-line
 * message and leaves the drive as it was. Loaded drives are then read field by field, run through
 * plan_drive_tick, or written out and loaded again. The built-in drive, the note pitches, the key
 * suggestions, the number text and the docs' key tables have tests of their own. Many expected
 * messages hold a line and column of the small drive's text, so adding or moving a line in that
 * text shifts them.
 */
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
#include "support/small_drive.hpp"

namespace zarn {
namespace {

using namespace test;  // the small drive and its changed texts

// Pins the built-in drive's outer shape. Powering positions are negative and braking ones
// positive, so -5 to 6 with neutral between makes 12 positions, named from full power to full
// brake.
TEST(BuiltinDrive, IsTheRisingScaleOfFiveAndSixNotches) {
  const DriveDefinition& drive = builtin_drive();
  EXPECT_EQ(drive.name, "Rising scale");
  EXPECT_EQ(drive.lever_min(), -5);
  EXPECT_EQ(drive.lever_max(), 6);
  EXPECT_EQ(drive.notch_names.front(), "P5");
  // A name's index is the lever position minus lever_min(): neutral is 0 - (-5) = 5, and full
  // brake is 6 - (-5) = 11, the last name.
  EXPECT_EQ(drive.notch_names[5], "N");
  EXPECT_EQ(drive.notch_names.back(), "B6");
  EXPECT_EQ(drive.gain_law, GainLaw::kSignedSqrt);
  // The speed is held as its reciprocal: 0.0076923... is 1 / 130. EXPECT_EQ compares the doubles
  // exactly, so a change that rounds the division differently fails here even if the drive sounds
  // the same.
  EXPECT_EQ(drive.inv_resistance_speed, 0.007692307692307693);
  EXPECT_EQ(drive.inv_full_modulation_speed, 0.007692307692307693);
  EXPECT_EQ(drive.speed_bar_max, 13000);
  EXPECT_EQ(drive.speed_unit, "");
}

// Compares the mode list row by row, in order of rising speed. Nine modes hold a fixed
// fundamental, and the five above them let it follow the speed.
TEST(BuiltinDrive, ModesAreTheNineNotesThenTheFiveSynchronousModes) {
  struct Expected {
    double from;
    ModeCode code;
    int segments;
    double powering_hz;  // 0 where the fundamental follows the speed at 1.975 Hz
  };
  // G5's pitch divided by 108: 783.99084 / 108 = 7.259174. The other fixed fundamentals come out
  // the same way, the first being F4's 349.22824 / 108 = 3.233595. It serves both as the powering
  // fundamental of the mode from 7.25 and as the unpowered one of all nine fixed modes.
  constexpr double kG5 = 7.259174488208911;
  // The fixed modes are coded 0, -1, -2 and so on down to -8, by their place in the list. A
  // synchronous mode's code is its pulse count, half its segments: 30 segments give 15, and 2 give
  // 1.
  const Expected kModes[] = {
      {0.0, 0, 54, 3.2335948237666376},  {2.0, -1, 54, 3.6295872441044557}, {2.75, -2, 54, 4.0740740740740735},
      {3.5, -3, 54, 4.316331086335358},  {4.25, -4, 54, 4.844918145073785}, {5.0, -5, 54, 5.438236377857349},
      {5.75, -6, 54, 5.761610808195891}, {6.5, -7, 54, 6.467189647533275},  {7.25, -8, 54, kG5},
      {10.7, 15, 30, 0},                 {15.0, 9, 18, 0},                  {22.5, 5, 10, 0},
      {30.0, 3, 6, 0},                   {40.0, 1, 2, 0},
  };
  const DriveDefinition& drive = builtin_drive();
  // Must be an ASSERT: the loop below indexes kModes by the drive's own mode count, and a longer
  // list would read past the end of the array.
  ASSERT_EQ(drive.modes.size(), std::size(kModes));
  for (std::size_t i = 0; i < drive.modes.size(); ++i) {
    const ModeDefinition& mode = drive.modes[i];
    EXPECT_EQ(mode.from_speed, kModes[i].from) << "mode " << i;
    EXPECT_EQ(mode.code, kModes[i].code) << "mode " << i;
    EXPECT_EQ(mode.segments, kModes[i].segments) << "mode " << i;
    // The zero in the table is a marker and not an expected frequency. It selects which fields are
    // checked, so powering_hz and unpowered_hz stay unchecked for the modes that follow the speed.
    if (kModes[i].powering_hz == 0) {
      EXPECT_EQ(mode.hz_per_speed, 1.975) << "mode " << i;
    } else {
      EXPECT_EQ(mode.powering_hz, kModes[i].powering_hz) << "mode " << i;
      EXPECT_EQ(mode.unpowered_hz, kG5) << "mode " << i;
    }
  }
}

// A name is a capital letter A to G, at most one sharp or flat, and one octave digit. Anything
// else gives 0, which callers can tell from a pitch because no valid note is 0 Hz.
TEST(NotePitch, NamesWithSharpsFlatsAndOctaves) {
  struct Case {
    std::string_view name;
    float hz;
  };
  // The octave digit belongs to the letter before the accidental is applied, so Cb5 is a semitone
  // below C5 and equals B4, 493.8833 Hz. The flat may be a plain b or the sign U+266D. Among the
  // rejected names, H4 has a wrong letter, A lacks its octave, A10 has two digits, a4 is lower
  // case and A#b4 has two accidentals.
  const Case kCases[] = {
      {"A4", 440.0f},        {"F4", 349.22824f},  {"G5", 783.99084f}, {"Bb4", 466.16376f}, {"B\u266d4", 466.16376f},
      {"E\u266d5", 622.25397f}, {"D#5", 622.25397f}, {"A0", 27.5f},     {"C9", 8372.0185546875f},   {"Cb5", 493.8833f},
      {"H4", 0},             {"A", 0},            {"A10", 0},         {"a4", 0},           {"A#b4", 0},
      {"", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(note_pitch(c.name), c.hz) << c.name;
}

// The unchanged small drive has to load before the failures below mean anything, since their texts
// are edits of it.
TEST(DriveDefinitionLoader, TheSmallDriveLoads) {
  DriveDefinition drive;
  ASSERT_EQ(load_drive_definition(kSmall, "small.toml", drive), "");
  EXPECT_EQ(drive.notch_names, (std::vector<std::string>{"P2", "P1", "N", "B1", "B2"}));
  ASSERT_EQ(drive.modes.size(), 2u);
  // One note key with no unpowered counterpart sets both fundamentals, so they must be identical.
  EXPECT_EQ(drive.modes[0].powering_hz, drive.modes[0].unpowered_hz);
  EXPECT_EQ(drive.modes[0].code, 0);
  // Derived from the segments: 18 segments at two per pulse make 9 pulses, and that count is the
  // code.
  EXPECT_EQ(drive.modes[1].code, 9);
  EXPECT_EQ(drive.modes[1].hz_per_speed, 2.0);
}

// Runs one faulty text per row through the loader. A row expects file:line:column, the key's path
// with list indices from 0, then what is wrong and, where there is one, the limit.
TEST(DriveDefinitionLoader, EachBadDefinitionGivesOneLineNamingItsPlaceAndKey) {
  // A complete definition text and the start of the message it must give. The expected part may
  // stop early, so a row can leave out wording that comes from the TOML library or a long
  // explanation.
  struct Case {
    std::string text;
    std::string message;
  };
  // For a bad value or an unknown key the column is where the value starts: in "powering = 13"
  // that is column 12. A missing key has no value, so the place is its table's header, as in 3:1
  // for lever.braking. Some limits combine several keys: with 2 notches and effort_per_notch = 3
  // the square-root law gives a gain of sqrt(6) = 2.449, above 32767 / 15000 = 2.184. Likewise a
  // 500 Hz carrier with random_hz = 499.5 reaches down to 0.5 Hz, below the 1 Hz floor.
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
    // Made anew for each row, so what one load leaves behind cannot hide a change made by the
    // next.
    DriveDefinition drive;
    const std::string message = load_drive_definition(c.text, "small.toml", drive);
    // Compares only the beginning. If the load wrongly succeeds, the message is empty and substr
    // returns an empty string without throwing, so the row fails as it should. The changed text is
    // printed because many rows share similar messages.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.text;
    // Looks through the whole message, including the tail that the prefix comparison skips, so a
    // line break in the parser's own wording is caught too.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    // A new DriveDefinition has no modes, so finding some here means the loader filled the
    // caller's drive before it had finished checking.
    EXPECT_TRUE(drive.modes.empty()) << "the drive was changed by: " << c.message;
  }
}

// Each way of giving a free carrier, as the drive model reads it: the
// carrier frequency at a speed, and the dither as a fraction.
TEST(DriveDefinitionLoader, AFreeCarrierIsConstantSweptOrSteppedBySpeed) {
  // The carrier keys to put into the first mode, a speed within that mode, and the carrier
  // frequency the drive model must plan there.
  struct Case {
    std::string carrier;
    double speed;
    double carrier_hz;
  };
  // A sweep is linear from the mode's start at 0 to the next mode's at 12.5. Half way, at 6.25,
  // 400 to 1400 gives 400 + 1000 * 0.5 = 900, and at 12.4999 it gives 1399.992, just short of the
  // end. Steps do not blend: 3.99 still has C5's 523.25 Hz, and the step that starts from 4
  // applies at exactly 4.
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
    // A free carrier is not locked to the fundamental, so there is no segment count and the field
    // stays 0.
    EXPECT_EQ(drive.modes[0].segments, 0);
    // Lever -2 is P2, full power in the small drive, so the powering side of the mode is the one
    // planned.
    const DriveTick tick = plan_drive_tick(drive, c.speed, -2);
    // The tolerance is needed because sweeps are interpolated and note pitches are rounded; the
    // expected values are given to a few decimals only.
    EXPECT_NEAR(tick.carrier_hz, c.carrier_hz, 1e-3) << c.carrier << " at " << c.speed;
    // The frequency reported in the tick and the one sent in the sound request must be the same
    // number, so this comparison is exact.
    EXPECT_EQ(tick.request.carrier.hz, tick.carrier_hz);
    // Under a free carrier the fundamental follows the speed, here at 2 Hz per unit: speed 3 asks
    // for 6 Hz, and standstill for 0.
    EXPECT_EQ(tick.request.fundamental_hz, c.speed * 2);
  }
  DriveDefinition dithered;
  ASSERT_EQ(load_drive_definition(free_start("hz = 1200\ndither = 20\nseed = 9"), "small.toml", dithered), "");
  // The text gives the dither in percent and the request carries a fraction: 20 becomes 0.2. The
  // seed passes through unchanged, and the frequency stays at the undithered 1200.
  EXPECT_EQ(plan_drive_tick(dithered, 1, -2).request.carrier, (FreeCarrier{1200, 0.2, 9}));
}

// The suggestion behind "did you mean" in the loader's messages. It looks only at the keys of the
// table the typo stands in, since a key of another table would be just as wrong there.
TEST(DefinitionKeys, AMistypedKeyIsAnsweredWithTheNearestOfItsTableOnly) {
  // An empty nearest means that no suggestion is expected.
  struct Case {
    KeyTable table;
    std::string_view typed;
    std::string_view nearest;
  };
  // The accepted typos are one slip away: two letters swapped in segmnets, a capital in Segments,
  // a letter left out in hz_per_sped. The refused ones include steps, which a carrier takes but a
  // mode does not, and powering, which belongs to the lever and not to the speed.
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

// The text has to give the same double when parsed, with no more digits than that needs. A limit
// quoted in a message can then be compared with the definition, as 2.184466666666667 is in the
// gain message above.
TEST(DefinitionKeys, NumbersInMessagesAreTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Covers both notations: 1000000 and 0.000123 are written out in full, while 1e-7 and 1.5e300
  // take an exponent. Whole numbers have no decimal point, so 11025 reads as it would be typed.
  const Case kCases[] = {
      {0, "0"}, {130, "130"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e6, "1000000"}, {11025, "11025"},
      {32767.0 / 15000.0, "2.184466666666667"}, {1e-7, "1e-7"}, {0.000123, "0.000123"}, {1.5e300, "1.5e300"},
  };
  for (const Case& c : kCases) EXPECT_EQ(shortest(c.value), c.text) << c.text;
}

// The docs' key tables are the loader's: each printed table stands in the page as it is.
TEST(DefinitionKeys, TheDocsHoldEveryKeyTableAsTheLoaderPrintsIt) {
  // The path comes from a macro, which has to be defined when the test is compiled.
  std::ifstream file(ZARN_DEFINITION_DOCS);
  // Without this stop, a page that cannot be opened would read as empty text and each table would
  // be reported as lacking.
  ASSERT_TRUE(file) << ZARN_DEFINITION_DOCS;
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string docs((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The tables are listed by hand, so a new KeyTable value is not checked against the docs until
  // it is added here.
  for (const KeyTable table : {KeyTable::kTop, KeyTable::kLever, KeyTable::kSpeed, KeyTable::kDisplay,
                               KeyTable::kModulation, KeyTable::kNotes, KeyTable::kMode,
                               KeyTable::kCarrier,
                               KeyTable::kCarrierStep, KeyTable::kSound, KeyTable::kMotor, KeyTable::kGear,
                               KeyTable::kCab, KeyTable::kInverter}) {
    const std::string printed = key_table_markdown(table);
    // The match is exact, spaces and line breaks included. After a key changes, the printed table
    // in the failure message is the text to paste into the page.
    EXPECT_NE(docs.find(printed), std::string::npos) << "docs/drive-definitions.md lacks:\n" << printed;
  }
}

// "{carrier}" in a free carrier's name: its note, or its hertz to 0.1.
TEST(DriveDefinitionLoader, ACarrierInTheNameIsTheModesOwn) {
  // A carrier given as a note shows the note's name and not its 880 Hz. Hertz are rounded to one
  // decimal with a half going up, so 523.25 shows as 523.3, and a whole number such as 1050 gets
  // no ".0".
  for (const auto& [carrier, shown] : {std::pair{"hz = 1050", "async 1050 Hz"}, std::pair{"hz = 523.25", "async 523.3 Hz"},
                                       std::pair{"note = \"A5\"", "async A5"}}) {
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(carrier_named(free_start(carrier)), "small.toml", drive), "") << carrier;
    // The placeholder is filled in while loading, in the powering and the unpowered name alike, as
    // the carrier is the same for both.
    EXPECT_EQ(drive.modes[0].powering_name, shown);
    EXPECT_EQ(drive.modes[0].unpowered_name, shown);
  }
}

// Round trip: load, write, load again, compare. It needs drives that between them use many kinds
// of key, because a key the writer forgets shows up only if some drive here sets it.
TEST(DriveDefinitionWriter, WhatItWritesLoadsToTheSameDrive) {
  // A fixed fundamental in hertz while powering and from a note otherwise.
  std::string text = changed("note = \"C5\"", "hz = 4.75\nunpowered_note = \"D#5\"");
  // Replaces the 12 characters of "async {note}" with a plain name, as the powering fundamental is
  // now given in hertz and has no note to show. If the small drive's name for this mode changes,
  // find returns npos and replace throws.
  text.replace(text.find("async {note}"), 12, "async low");
  DriveDefinition small;
  ASSERT_EQ(load_drive_definition(text, "small.toml", small), "");
  // Owns the free-carrier drives. It must be filled completely before pointers to its elements are
  // taken below, since growing a vector moves them.
  std::vector<DriveDefinition> free;
  for (const char* carrier : {"note = \"A5\"", "sweep = [400, 1400]", "hz = 1200\ndither = 20\nseed = 9",
                              "steps = [{from = 0, note = \"C5\"}, {from = 4, hz = 700}]"}) {
    // emplace_back adds an empty drive and returns a reference to it, so the loader fills the
    // element in place.
    ASSERT_EQ(load_drive_definition(free_start(carrier), "small.toml", free.emplace_back()), "") << carrier;
  }
  // Every key of the pattern language at once.
  DriveDefinition patterns;
  // Random modulation needs a triangle or sawtooth, so this starts from the triangle text. The
  // sweep of 400 to 900 with 50 either way stays within 350 to 950 Hz, inside the allowed range.
  std::string pattern_text = free_triangle("sweep = [400, 900]\nrandom_hz = 50\nrandom_ms = 20\nseed = 7");
  // Swaps the 13 characters of "segments = 18" for a sawtooth mode's keys. The values keep to the
  // loader's rules: down_from = 11 lies above the first mode's start at 0 and below this mode's at
  // 12.5, the amplitude points rise in speed, and an m of 2 is allowed because this is no longer a
  // segments mode.
  pattern_text.replace(pattern_text.find("segments = 18"), 13,
                       "pwm = \"sawtooth\"\nsampling = \"regular\"\npulses = 9\ndown_from = 11\n"
                       "amplitude = [[12.5, 0.5], [40, 2]]");
  // Both forms of angles: rows that each start with their m, which must rise from row to row and
  // have equally many angles, and a plain list without m. The starts at 60 and 70 keep the modes
  // in rising order.
  pattern_text += "[[modes]]\nname = \"angles\"\nfrom = 60\nangles = [[0.5, 12, 40], [0.9, 20, 60]]\nhz_per_speed = 2\n"
                  "[[modes]]\nname = \"angles fixed\"\nfrom = 70\nangles = [30]\nhz_per_speed = 2\n";
  // The braking list follows its own order, so its first mode must start from 0 again. With
  // segments the amplitude has to stay below 1, hence 0.7.
  pattern_text += "[[braking_modes]]\nname = \"brake\"\nfrom = 0\nsegments = 20\nhz = 12\namplitude = 0.7\n";
  ASSERT_EQ(load_drive_definition(pattern_text, "small.toml", patterns), "") << pattern_text;
  // Holds pointers so that the drives are not copied; the objects they point to outlive the loop.
  std::vector<const DriveDefinition*> drives{&builtin_drive(), &small, &patterns};
  for (const DriveDefinition& drive : free) drives.push_back(&drive);
  for (const DriveDefinition* drive : drives) {
    const std::string written = write_drive_definition(*drive);
    DriveDefinition again;
    // The writer's output must pass the same checks as a text written by hand. The different file
    // name shows in a message that the written text failed and not the source.
    ASSERT_EQ(load_drive_definition(written, "written.toml", again), "") << written;
    // Compares the whole drives with ==, without a tolerance, so numbers must be written with
    // enough digits to read back as the same double.
    EXPECT_EQ(again, *drive) << written;
  }
}

}  // namespace
}  // namespace zarn
