#pragma once

// How a game controller moves the lever, in the classic joystick interface's
// terms (winmm's JOYINFOEX), kept apart from the calls that read it:
//
//   first axis (dwXpos), minimum .. maximum   every notch of the lever, equal
//                                            zones (the built-in's -5 .. 6: 12)
//   D-pad up, or button 5 (left shoulder)    one notch toward full power
//   D-pad down, or button 6 (right shoulder) one notch toward full brake
//   button 1 (A on a gamepad)                neutral
//
// Only changes count: an axis moves the lever when it crosses into another
// zone (a quarter of a zone past the boundary), a button when it is pressed.
// A resting axis is no input, so what the keys chose stands.

#include <cstdint>
#include <optional>

#include "drive/drive_model.hpp"

namespace zarn {

inline constexpr std::uint32_t kNeutralButton = 1u << 0;    // button 1
inline constexpr std::uint32_t kNotchUpButton = 1u << 4;    // button 5
inline constexpr std::uint32_t kNotchDownButton = 1u << 5;  // button 6
inline constexpr std::uint32_t kPovCentred = 0xFFFF;        // JOY_POVCENTERED

// One poll of a controller.
struct ControllerReading {
  std::uint32_t x_min = 0;  // the first axis's range, from the device's caps
  std::uint32_t x_max = 0;  // not above x_min: the device has no such axis
  std::uint32_t x = 0;
  std::uint32_t buttons = 0;         // bit 0 is button 1
  std::uint32_t pov = kPovCentred;   // hundredths of a degree clockwise from up
};

// The notch whose zone holds x, an axis of range x_min .. x_max cut into one
// equal zone per notch from lever_min to lever_max; while `held` is given, x
// stays in it until it is a quarter of a zone past either of its boundaries.
int axis_notch(std::uint32_t x, std::uint32_t x_min, std::uint32_t x_max, std::optional<int> held, int lever_min,
               int lever_max);

// One controller's inputs turned into lever moves.
class ControllerMapping {
 public:
  // For a lever from lever_min (full power) to lever_max (full brake).
  ControllerMapping(int lever_min, int lever_max) : lever_min_(lever_min), lever_max_(lever_max) {}

  // The lever position this poll asks for, given where the lever is, or none.
  // The first poll of a device only notes where its axis and buttons are.
  std::optional<int> update(const ControllerReading& reading, int lever);
  // The device is gone: when it is back, its first poll moves nothing again.
  void forget() { *this = ControllerMapping(lever_min_, lever_max_); }

 private:
  int lever_min_;
  int lever_max_;
  bool seen_ = false;
  std::optional<int> axis_;  // the zone the axis is in
  std::uint32_t buttons_ = 0;
  int pov_step_ = 0;  // the D-pad's direction: -1 up, 1 down, 0 neither
};

}  // namespace zarn
