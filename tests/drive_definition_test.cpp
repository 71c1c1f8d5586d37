#include "drive/drive_definition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "drive/definition_keys.hpp"
#include "drive/drive_model.hpp"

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
      {free_start("hz = 500\nseed = 3"), "small.toml:27:8: modes[0].carrier.seed: seeds the dither: give dither too"},
      {free_start("hz = 500\nwidth = 3"), "small.toml:27:9: modes[0].carrier.width: unknown key"},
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
                               KeyTable::kModulation, KeyTable::kNotes, KeyTable::kMode, KeyTable::kCarrier,
                               KeyTable::kCarrierStep}) {
    const std::string printed = key_table_markdown(table);
    EXPECT_NE(docs.find(printed), std::string::npos) << "docs/drive-definitions.md lacks:\n" << printed;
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
  std::vector<const DriveDefinition*> drives{&builtin_drive(), &small};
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
