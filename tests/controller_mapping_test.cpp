// The controller-to-lever table: axis zones and their hysteresis, buttons, the D-pad, a device that goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "drive/controller_mapping.hpp"
#include "support/builtin_drive.hpp"

namespace {

using zarn::axis_notch;
using zarn::test::axis_notch;
using zarn::test::builtin_mapping;
using zarn::ControllerMapping;
using zarn::ControllerReading;

constexpr std::uint32_t kAxisMax = 65535;  // winmm's usual range, 0 .. 65535

struct AxisCase {
  std::uint32_t x, x_min, x_max;
  std::optional<int> held;
  int notch;
};

// The ends, a resting gamepad stick, jumps, and another range.
const AxisCase kAxisCases[] = {
    {0, 0, kAxisMax, std::nullopt, -5},
    {65535, 0, kAxisMax, std::nullopt, 6},
    {70000, 0, kAxisMax, std::nullopt, 6},  // beyond the caps' range: the end zone
    {32767, 0, kAxisMax, std::nullopt, 0},  // a gamepad stick at rest sits just below the middle boundary
    {32767 + 1200, 0, kAxisMax, 0, 0},      // and jitters without leaving neutral
    {32767 - 1200, 0, kAxisMax, 0, 0},
    {0, 0, kAxisMax, 6, -5},                // a jump lands in its own zone however far it goes
    {65535, 0, kAxisMax, -5, 6},
    {65535, 0, kAxisMax, 6, 6},
    // 1000 .. 2200: zones of 100, hysteresis 25.
    {1000, 1000, 2200, std::nullopt, -5},
    {1099, 1000, 2200, std::nullopt, -5},
    {1100, 1000, 2200, std::nullopt, -4},
    {900, 1000, 2200, std::nullopt, -5},
    {1624, 1000, 2200, 0, 0},
    {1625, 1000, 2200, 0, 1},
    {1475, 1000, 2200, 0, 0},
    {1474, 1000, 2200, 0, -1},
    {2200, 1000, 2200, std::nullopt, 6},
};

TEST(AxisNotch, ZonesAndHysteresis) {
  for (const AxisCase& c : kAxisCases) {
    EXPECT_EQ(axis_notch(c.x, c.x_min, c.x_max, c.held), c.notch)
        << "x " << c.x << " of " << c.x_min << ".." << c.x_max << ", held " << c.held.value_or(99);
  }
}

// Each boundary of winmm's usual 0 .. 65535, worked out in exact fractions: a
// boundary at k * 65535 / 12, hysteresis 65535 / 48 past it either way.
struct Boundary {
  int notch;           // the notch above the boundary
  std::uint32_t first; // the first x of its zone
  std::uint32_t up;    // held at the notch below, the first x that leaves it
  std::uint32_t down;  // held at this notch, the lowest x that stays
};
const Boundary kBoundaries[] = {
    {-4, 5462, 6827, 4096},    {-3, 10923, 12288, 9558},  {-2, 16384, 17750, 15019}, {-1, 21845, 23211, 20480},
    {0, 27307, 28672, 25941},  {1, 32768, 34133, 31403},  {2, 38229, 39595, 36864},  {3, 43690, 45056, 42325},
    {4, 49152, 50517, 47786},  {5, 54613, 55978, 53248},  {6, 60074, 61440, 58709},
};

TEST(AxisNotch, EveryBoundaryWithItsHysteresis) {
  for (const Boundary& b : kBoundaries) {
    const int below = b.notch - 1;
    EXPECT_EQ(axis_notch(b.first - 1, 0, kAxisMax, std::nullopt), below) << b.notch;
    EXPECT_EQ(axis_notch(b.first, 0, kAxisMax, std::nullopt), b.notch) << b.notch;
    EXPECT_EQ(axis_notch(b.up - 1, 0, kAxisMax, below), below) << b.notch;
    EXPECT_EQ(axis_notch(b.up, 0, kAxisMax, below), b.notch) << b.notch;
    EXPECT_EQ(axis_notch(b.down, 0, kAxisMax, b.notch), b.notch) << b.notch;
    EXPECT_EQ(axis_notch(b.down - 1, 0, kAxisMax, b.notch), below) << b.notch;
  }
}

// A drive's own lever of 17 notches, -8 .. 8: 17 zones of 65535 / 17, the
// buttons stopping at its ends.
TEST(AxisNotch, ADrivesOwnLeverSharesTheAxis) {
  EXPECT_EQ(axis_notch(0, 0, kAxisMax, std::nullopt, -8, 8), -8);
  EXPECT_EQ(axis_notch(3854, 0, kAxisMax, std::nullopt, -8, 8), -8);  // 65535 / 17 = 3855.0
  EXPECT_EQ(axis_notch(3855, 0, kAxisMax, std::nullopt, -8, 8), -7);
  EXPECT_EQ(axis_notch(32767, 0, kAxisMax, std::nullopt, -8, 8), 0);
  EXPECT_EQ(axis_notch(kAxisMax, 0, kAxisMax, std::nullopt, -8, 8), 8);

  ControllerMapping mapping(-8, 8);
  ControllerReading reading{};
  EXPECT_EQ(mapping.update(reading, 7), std::nullopt);  // the first poll notes where things are
  reading.buttons = zarn::kNotchDownButton;
  EXPECT_EQ(mapping.update(reading, 7), 8);
  reading.buttons = 0;
  EXPECT_EQ(mapping.update(reading, 8), std::nullopt);
  reading.buttons = zarn::kNotchDownButton;
  EXPECT_EQ(mapping.update(reading, 8), 8);  // already at full brake
}

// One poll: what the device reads, where the lever is, and the move expected.
struct Poll {
  ControllerReading reading;
  int lever;
  std::optional<int> move;
};

ControllerReading axis(std::uint32_t x) { return {.x_min = 0, .x_max = kAxisMax, .x = x}; }
ControllerReading buttons(std::uint32_t pressed) {
  return {.x_min = 0, .x_max = kAxisMax, .x = 32767, .buttons = pressed};
}
ControllerReading pov(std::uint32_t direction) { return {.x_min = 0, .x_max = kAxisMax, .x = 32767, .pov = direction}; }

void play(const char* name, const std::vector<Poll>& polls, ControllerMapping& mapping) {
  for (std::size_t i = 0; i < polls.size(); ++i) {
    EXPECT_EQ(mapping.update(polls[i].reading, polls[i].lever), polls[i].move) << name << ", poll " << i + 1;
  }
}

void play(const char* name, const std::vector<Poll>& polls) {
  ControllerMapping mapping = builtin_mapping();
  play(name, polls, mapping);
}

TEST(ControllerMapping, AxisMovesTheLeverOnlyAcrossABoundary) {
  play("a master controller at full power when first seen", {
      {axis(0), 0, std::nullopt},         // first poll: no move, though the axis is at -5
      {axis(6000), 0, std::nullopt},      // inside -5's hysteresis
      {axis(6827), 0, -4},                // across
      {axis(6827), 0, std::nullopt},      // resting: the keys' 0 stands
      {axis(65535), 0, 6},
  });
  play("a resting stick leaves the keys' choice alone", {
      {axis(32767), 0, std::nullopt},
      {axis(32767 + 1200), 6, std::nullopt},  // the keys put the lever at 6; the stick jitters
      {axis(32767 - 1200), 6, std::nullopt},
      {axis(34133), 6, 1},                    // the stick is moved: the last input wins
  });
}

TEST(ControllerMapping, ButtonsAndDpadStepOneNotchPerPress) {
  play("shoulders and neutral", {
      {buttons(0), 0, std::nullopt},
      {buttons(zarn::kNotchUpButton), 0, -1},
      {buttons(zarn::kNotchUpButton), -1, std::nullopt},  // held: one notch only
      {buttons(0), -1, std::nullopt},
      {buttons(zarn::kNotchUpButton), -5, -5},           // at the end already
      {buttons(zarn::kNotchDownButton), 6, 6},
      {buttons(0), 3, std::nullopt},
      {buttons(zarn::kNotchDownButton), 3, 4},
      {buttons(0), -4, std::nullopt},
      {buttons(zarn::kNeutralButton | zarn::kNotchDownButton), -4, 0},  // pressed together: neutral wins
      {buttons(0x80000000u), 2, std::nullopt},           // other buttons do nothing
  });
  play("the D-pad", {
      {pov(zarn::kPovCentred), 0, std::nullopt},
      {pov(0), 0, -1},
      {pov(0), -1, std::nullopt},
      {pov(4500), -1, std::nullopt},  // still up, rolled to up-right
      {pov(9000), -1, std::nullopt},  // right: neither
      {pov(18000), -1, 0},
      {pov(31500), 0, -1},            // up-left
      {pov(27000), -1, std::nullopt},
      {pov(22500), 2, 3},             // down-left
  });
}

TEST(ControllerMapping, WhatIsHeldWhenFirstSeenIsNoPress) {
  ControllerReading held = buttons(zarn::kNotchUpButton | zarn::kNeutralButton);
  held.pov = 18000;
  play("held at first poll", {
      {held, 2, std::nullopt},
      {held, 2, std::nullopt},
      {buttons(zarn::kNotchUpButton), 2, std::nullopt},  // released neutral, released D-pad down
      {buttons(zarn::kNotchUpButton | zarn::kNeutralButton), 2, 0},
  });
}

TEST(ControllerMapping, ADeviceThatGoesComesBackAsNew) {
  ControllerMapping mapping = builtin_mapping();
  play("before", {{axis(0), 0, std::nullopt}, {axis(65535), 0, 6}}, mapping);
  mapping.forget();
  // Back at another place, and with a button held: nothing until it moves again.
  play("after", {
      {buttons(zarn::kNeutralButton), 6, std::nullopt},
      {buttons(zarn::kNeutralButton), 6, std::nullopt},
      {axis(40000), 6, 2},
  }, mapping);
}

TEST(ControllerMapping, ADeviceWithoutTheAxisStillHasButtons) {
  const ControllerReading none{.x_min = 0, .x_max = 0, .x = 123};
  ControllerReading press = none;
  press.buttons = zarn::kNotchDownButton;
  play("no axis", {{none, 0, std::nullopt}, {press, 0, 1}, {none, 1, std::nullopt}});
}

}  // namespace
