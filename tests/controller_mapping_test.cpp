// The controller-to-lever table: axis zones and their hysteresis, buttons, the D-pad, a device that goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/controller_mapping.hpp"

namespace {

using zarn::axis_notch;
using zarn::ControllerMapping;
using zarn::ControllerReading;

constexpr std::uint32_t kAxisMax = 65535;  // winmm's usual range, 0 .. 65535

struct AxisCase {
  std::uint32_t x, x_min, x_max;
  std::optional<int> held;
  int notch;
};

// 0 .. 65535 in twelfths: boundaries at multiples of 5461.25, hysteresis 1365.3125 past each.
const AxisCase kAxisCases[] = {
    {0, 0, kAxisMax, std::nullopt, -5},
    {5461, 0, kAxisMax, std::nullopt, -5},
    {5462, 0, kAxisMax, std::nullopt, -4},
    {32767, 0, kAxisMax, std::nullopt, 0},  // a gamepad stick at rest sits just below the middle boundary
    {32768, 0, kAxisMax, std::nullopt, 1},
    {60073, 0, kAxisMax, std::nullopt, 5},
    {60074, 0, kAxisMax, std::nullopt, 6},
    {65535, 0, kAxisMax, std::nullopt, 6},
    {70000, 0, kAxisMax, std::nullopt, 6},  // beyond the caps' range: the end zone
    // Held at -5, the axis leaves it only at 5461.25 + 1365.3125.
    {6826, 0, kAxisMax, -5, -5},
    {6827, 0, kAxisMax, -5, -4},
    // Held at -4, downward: 5461.25 - 1365.3125.
    {4096, 0, kAxisMax, -4, -4},
    {4095, 0, kAxisMax, -4, -5},
    // Held at neutral, the resting stick jitters around 32767 without leaving it.
    {34132, 0, kAxisMax, 0, 0},
    {34133, 0, kAxisMax, 0, 1},
    {31403, 0, kAxisMax, 1, 1},
    {31402, 0, kAxisMax, 1, 0},
    // A jump lands in its own zone however far it goes.
    {0, 0, kAxisMax, 6, -5},
    {65535, 0, kAxisMax, 6, 6},
    // Another range, 1000 .. 2200: zones of 100, hysteresis 25.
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
  ControllerMapping mapping;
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
  ControllerMapping mapping;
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
