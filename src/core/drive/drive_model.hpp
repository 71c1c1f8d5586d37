#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/drive_definition.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {

// The simulation's whole state between ticks.
struct DriveState {
  double speed = 0;  // simulated speed, never negative; below 129.74 even at full power
  double phase = 0;  // fundamental phase in cycles, [0, 1), where the next buffer starts
  CarrierState carrier{};  // a free carrier's segment under way and its dither's draws
  std::size_t mode = 0;    // the mode entry (see mode_entry) of the tick before, for down_from
  SoundState sound{};      // the motor's currents, the gear's phase, the noise's draws, the cab's filter

  bool operator==(const DriveState&) const = default;
};

// Meter full scales, in the positions the bars are given. The speed meter's
// follows the drive (its speed_bar_max); the built-in's is 13000.
inline constexpr int kSpeedBarMax = 13000;
inline constexpr int kRampBarMax = 1500;
inline constexpr int kEffortBarMax = 500;

struct MeterPositions {
  std::int32_t speed_bar;   // speed × 100
  std::int32_t ramp_bar;    // the modulation times the ramp gain; the built-in's is full from speed 52 upward
  std::int32_t effort_bar;  // magnitude of the gain; the built-in's 547 at full brake, beyond the bar's 500
};

// Everything one tick decides from the speed it starts with and the lever.
struct DriveTick {
  ModeCode mode;
  std::size_t mode_index;  // the entry: into [[modes]], then [[braking_modes]] (mode_entry)
  double notch_effort;  // the built-in's +1.0 at full power, -1.2 at full brake
  SynthRequest request;
  double carrier_hz;  // the carrier's frequency: segments × fundamental when locked
  MeterPositions meters;  // from the speed before this tick's step
  double next_speed;
};

// The index of the mode with the largest threshold not above the speed.
std::size_t select_mode(const DriveDefinition& drive, double speed);

// The entry a tick plays: of [[braking_modes]] while the lever brakes (when
// the drive has them), else of [[modes]]; the one with the largest `from`
// not above the speed, except that a mode entered before (`previous`, of the
// same table) is held while the speed stays at or above its down_from.
std::size_t select_mode(const DriveDefinition& drive, double speed, int notch_position, std::size_t previous);

// One speed step under traction gain g: add traction × g × step, then take
// off traction × speed / resistance_speed × step of the result (the built-in:
// 0.26 × g, then 0.2 %); never below 0.
double speed_step(const DriveDefinition& drive, double speed, double gain);

// `previous` is the mode entry of the tick before (DriveState::mode); 0 from standstill.
DriveTick plan_drive_tick(const DriveDefinition& drive, double speed, int notch_position, std::size_t previous);
DriveTick plan_drive_tick(const DriveDefinition& drive, double speed, int notch_position);

// The state after a tick planned from it, without its samples: the phase
// and the carrier's segment its buffer ends at and the stepped speed. The
// renderer's planner moves on with this while workers synthesise.
DriveState advance_drive(const DriveState& state, const DriveTick& tick);

// A whole tick: plans it from the state's speed, fills the buffer, and moves
// the state on to the stepped speed and the phase and carrier state the
// synthesis ended at (advance_drive's, without walking the carrier again).
// Returns what was decided, for the meters.
DriveTick run_drive_tick(const DriveDefinition& drive, DriveState& state, int notch_position, BufferFrames frames);
// The same with the drive's sound played by another plan of it (some of its parts off, another source).
DriveTick run_drive_tick(const DriveDefinition& drive, const SoundPlan& sound, DriveState& state, int notch_position,
                         BufferFrames frames);

}  // namespace zarn
