#pragma once

// The built-in drive's shorthands for the tests: each the core's call with
// builtin_drive(), so that a test of the built-in reads as its worked example.
// The core itself always names the drive it plays.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drive/controller_mapping.hpp"
#include "drive/drive_model.hpp"
#include "drive/drive_names.hpp"
#include "drive/lever_script.hpp"

namespace zarn::test {

// The built-in's lever as drives/default.toml gives it: P5 (full power) to B6.
inline constexpr int kLeverMin = -5;
inline constexpr int kLeverMax = 6;

inline ModeCode select_mode(double speed) {
  const DriveDefinition& drive = builtin_drive();
  return drive.modes[zarn::select_mode(drive, speed)].code;
}
inline double speed_step(double speed, double gain) { return zarn::speed_step(builtin_drive(), speed, gain); }
inline DriveTick plan_drive_tick(double speed, int notch_position) {
  return zarn::plan_drive_tick(builtin_drive(), speed, notch_position);
}
inline DriveTick run_drive_tick(DriveState& state, int notch_position, BufferFrames frames) {
  return zarn::run_drive_tick(builtin_drive(), state, notch_position, frames);
}

inline std::string_view notch_name(int position) { return zarn::notch_name(builtin_drive(), position); }
inline std::string_view mode_name(ModeCode mode) { return zarn::mode_name(builtin_drive(), mode); }
inline std::string_view sounding_note(ModeCode mode, int notch_position) {
  return zarn::sounding_note(builtin_drive(), mode, notch_position);
}
inline std::string_view sounding_mode_name(ModeCode mode, int notch_position) {
  return zarn::sounding_mode_name(builtin_drive(), mode, notch_position);
}

inline std::string parse_lever_script(std::string_view text, LeverScript& script) {
  return zarn::parse_lever_script(text, script, kLeverMin, kLeverMax);
}
inline LeverScript parse_lever_script(std::string_view text) {
  return zarn::parse_lever_script(text, kLeverMin, kLeverMax);
}
inline int axis_notch(std::uint32_t x, std::uint32_t x_min, std::uint32_t x_max, std::optional<int> held) {
  return zarn::axis_notch(x, x_min, x_max, held, kLeverMin, kLeverMax);
}
inline ControllerMapping builtin_mapping() { return {kLeverMin, kLeverMax}; }

}  // namespace zarn::test
