// The pattern language of the drive definitions, loaded and played: format,
// carrier comparison, amplitude, braking tables, each entry its own mode,
// down_from, angle tables, three-level legs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drive/drive_definition.hpp"
#include "drive/drive_model.hpp"
#include "drive/drive_names.hpp"
#include "support/small_drive.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {
namespace {

using namespace test;  // the small drive and its changed texts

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

}  // namespace
}  // namespace zarn
