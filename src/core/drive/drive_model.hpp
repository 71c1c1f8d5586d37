#pragma once

#include <array>
#include <cstdint>

#include "synth/synthesizer.hpp"

namespace zarn {

// The simulation's whole state between ticks.
struct DriveState {
  double speed = 0;  // simulated speed, never negative; below 129.74 even at full power
  double phase = 0;  // fundamental phase in cycles, [0, 1), where the next buffer starts
};

// Inverter operating mode: 0 down to -8 is asynchronous step -code (54
// segments); a positive code is synchronous with that many pulses per cycle.
using ModeCode = std::int32_t;

struct ModeScheduleEntry {
  double threshold;  // the mode applies from this speed (inclusive) up to the next entry's
  ModeCode code;
};

// Ascending speed thresholds; the same going up and down, with no hysteresis.
inline constexpr std::array<ModeScheduleEntry, 14> mode_schedule{{
    {0.0, 0},
    {2.0, -1},
    {2.75, -2},
    {3.5, -3},
    {4.25, -4},
    {5.0, -5},
    {5.75, -6},
    {6.5, -7},
    {7.25, -8},
    {10.7, 15},
    {15.0, 9},
    {22.5, 5},
    {30.0, 3},
    {40.0, 1},
}};

// One note per asynchronous step, F4 to G5, equal-tempered with A4 = 440 Hz,
// each stored as the nearest float.
inline constexpr std::array<float, 9> note_table{349.22824f, 391.99542f, 440.0f,    466.16376f, 523.25116f,
                                                 587.3295f,  622.25397f, 698.4565f, 783.99084f};

// Carrier segments per fundamental cycle in a mode: 54 asynchronous, two per pulse synchronous.
inline constexpr std::int32_t kAsyncSegments = 54;
constexpr std::int32_t segments_for_mode(ModeCode code) { return code > 0 ? 2 * code : kAsyncSegments; }

// Every segment count the drive asks the synthesiser for: the pulse tables
// built once and shared. Checked against the schedule both ways.
inline constexpr std::array<std::int32_t, 6> drive_segment_counts{2, 6, 10, 18, 30, 54};
static_assert([] {
  for (const ModeScheduleEntry& entry : mode_schedule) {
    bool listed = false;
    for (const std::int32_t n : drive_segment_counts) listed = listed || n == segments_for_mode(entry.code);
    if (!listed) return false;
  }
  for (const std::int32_t n : drive_segment_counts) {
    bool asked = false;
    for (const ModeScheduleEntry& entry : mode_schedule) asked = asked || n == segments_for_mode(entry.code);
    if (!asked) return false;
  }
  return true;
}());

inline constexpr int kNotchMin = -5;  // full power, the top of the lever
inline constexpr int kNotchMax = 6;   // full brake, the bottom

// Meter full scales, in the positions the bars are given.
inline constexpr int kSpeedBarMax = 13000;
inline constexpr int kRampBarMax = 1500;
inline constexpr int kEffortBarMax = 500;

struct MeterPositions {
  std::int32_t speed_bar;   // speed × 100
  std::int32_t ramp_bar;    // rises with the speed, full from 52 upward
  std::int32_t effort_bar;  // magnitude of the effort; 547 at full brake, beyond the bar's 500
};

// Everything one tick decides from the speed it starts with and the lever.
struct DriveTick {
  ModeCode mode;
  double notch_effort;  // +1.0 at full power, -1.2 at full brake
  SynthRequest request;
  MeterPositions meters;  // from the speed before this tick's step
  double next_speed;
};

// The mode of the entry with the largest threshold not above the speed.
ModeCode select_mode(double speed);

// One speed step under traction gain g: add 0.26 × g, then take off 0.2 % of
// the result; never below 0.
double speed_step(double speed, double gain);

DriveTick plan_drive_tick(double speed, int notch_position);

// The state after a tick planned from it: the phase its buffer ends at (which
// does not depend on the samples) and the stepped speed. The live tick and
// the renderer's planner both move on with this.
DriveState advance_drive(const DriveState& state, const DriveTick& tick);

// A whole tick: plans it from the state's speed, fills the buffer, and moves
// the state on to the next phase and speed. Returns what was decided, for the
// meters.
DriveTick run_drive_tick(DriveState& state, int notch_position, BufferFrames frames);

}  // namespace zarn
