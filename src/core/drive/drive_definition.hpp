#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "synth/synthesizer.hpp"
#include "synth/sound_chain.hpp"

namespace zarn {

// Inverter operating mode as the trace and the C interface report it: 0 down
// to -k is the k-th fixed-fundamental (asynchronous) mode of the schedule; a
// positive code is a speed-following (synchronous) mode with that many pulses
// per cycle.
using ModeCode = std::int32_t;

enum class GainLaw {
  kSignedSqrt,  // gain = ±sqrt(|effort|)
  kLinear,      // gain = effort
};

// How a mode's carrier runs: locked to the fundamental (segments per cycle),
// or free at a frequency of its own, by the speed.
enum class CarrierLaw {
  kLocked,    // `segments` of every fundamental cycle
  kConstant,  // one frequency
  kSweep,     // linear in the speed from the mode's from to the next mode's
  kSteps,     // a frequency from each step's speed on
};

struct CarrierStep {
  double from_speed;  // applies from here (inclusive) up to the next step's
  double hz;
  std::string note;   // the note it comes from, empty when given in hertz

  bool operator==(const CarrierStep&) const = default;
};

struct CarrierDefinition {
  CarrierLaw law = CarrierLaw::kLocked;
  double hz = 0;             // constant; a sweep's at the mode's from
  std::string note;          // a constant's note, empty when given in hertz
  double until_hz = 0;       // a sweep's at the next mode's from
  double hz_per_speed = 0;   // a sweep's slope: (until_hz - hz) / (next from - from)
  std::vector<CarrierStep> steps;  // ascending, the first from the mode's from
  double dither_percent = 0;       // each segment's length varies by up to ± this much of itself
  std::uint64_t seed = 0;          // of the dither's generator and the random modulation's
  double random_hz = 0;            // random modulation: the carrier jumps within ± this of its nominal,
  double random_ms = 0;            // every this many milliseconds; 0 (both): none

  bool operator==(const CarrierDefinition&) const = default;
};

// A point of a mode's amplitude curve: the modulation index m at a speed.
struct AmplitudePoint {
  double speed;
  double m;
  double slope;  // (m of the next point - m) / (its speed - speed), computed once; 0 for the last

  bool operator==(const AmplitudePoint&) const = default;
};

// A row of a mode's angle table: the quarter-wave's angles for a modulation index.
struct AngleRow {
  double m;
  std::vector<double> angles;  // degrees, ascending in (0, 90)
  std::vector<double> slopes;  // per angle, (the next row's - this) / (its m - m); empty for the last row

  bool operator==(const AngleRow&) const = default;
};

struct ModeDefinition {
  std::string name;        // as shown; "{note}" stands for the note the tick sounds
  double from_speed;       // applies from here (inclusive) up to the next mode's
  double down_from_speed;  // once entered, left for the mode below only under this (at most from_speed)
  ModeCode code;           // derived from the schedule, see ModeCode
  std::int32_t segments;   // carrier segments per fundamental cycle; 0 under a free carrier
  double hz_per_speed;     // fundamental per unit of speed; 0 in a fixed-fundamental mode
  double powering_hz;      // fixed fundamental while powering
  double unpowered_hz;     // and while coasting or braking
  std::string powering_note;   // the notes they come from, empty when given in hertz
  std::string unpowered_note;
  std::string powering_name;   // the name with the note it sounds while powering
  std::string unpowered_name;  // and otherwise
  CarrierDefinition carrier{};
  PwmModel pwm = PwmModel::kSegments;
  Sampling sampling = Sampling::kNatural;
  // A three-level drive's mode may take the other scheme than [inverter]'s.
  std::optional<ThreeLevel> three_level;
  std::int32_t pulses = 0;  // a locked carrier-comparison mode's carrier periods per cycle; 0 otherwise
  // The modulation index by speed, overriding modulation.full_speed; empty:
  // min(speed / full_speed, 1). One point at speed 0 is a constant `amplitude = m`.
  std::vector<AmplitudePoint> amplitude;
  // pwm kAngles: one row (m 0) for a fixed pattern `angles = [a1, …]`, or rows
  // by ascending m for `angles = [[m, a1, …], …]`, the angles interpolated in m.
  std::vector<AngleRow> angle_rows;
  bool angles_by_m = false;

  bool follows_speed() const { return hz_per_speed > 0; }
  bool free_carrier() const { return carrier.law != CarrierLaw::kLocked; }

  bool operator==(const ModeDefinition&) const = default;
};

// Everything a drive is: the lever, the speed model, how it is shown and the
// inverter's mode schedule. Loaded from a TOML file and checked, so that no
// tick of it can leave the synthesiser's ranges.
struct DriveDefinition {
  std::string name;
  std::string description;

  int powering_notches;  // lever positions -powering_notches .. -1
  int braking_notches;   // 1 .. braking_notches
  double effort_per_notch;  // position p has effort (-p) × this
  GainLaw gain_law;
  std::vector<std::string> notch_names;  // top (full power) to bottom (full brake)

  double traction;          // speed gained per tick at gain 1, before the step scale
  double resistance_speed;  // resistance = traction × speed / this
  double inv_resistance_speed;  // 1 / resistance_speed, multiplied rather than divided
  double step_scale;        // of both terms, per tick

  std::string speed_unit;  // empty: speed is shown against the speed meter's full scale
  double unit_per_speed;   // shown value = speed × this
  double speed_full_scale; // the speed meter's full scale, in speed
  double ramp_gain;        // the ramp meter shows min(modulation × this, 1)
  std::int32_t speed_bar_max;  // speed_full_scale in the speed meter's positions
  double full_modulation_speed;      // modulation = min(speed / this, 1)
  double inv_full_modulation_speed;  // 1 / full_modulation_speed
  double note_divisor;               // a note's fundamental is its pitch / this; 0 without notes

  std::vector<ModeDefinition> modes;  // ascending from_speed, the first from 0
  // While the lever brakes, if not empty: ascending from_speed, the first from 0.
  std::vector<ModeDefinition> braking_modes;

  // [inverter]: each leg's levels, 2 or 3 (neutral-point-clamped: 0, 1/2 or
  // the link), and how a three-level leg is modulated.
  std::int32_t levels = 2;
  ThreeLevel three_level = ThreeLevel::kUnipolar;

  SoundDefinition sound;  // what is heard: [sound], [motor], [gear], [cab]
  SoundPlan sound_plan;   // its coefficients, every part playing

  int lever_min() const { return -powering_notches; }
  int lever_max() const { return braking_notches; }

  bool operator==(const DriveDefinition&) const = default;
};

// A mode by its entry: [[modes]] from 0, then [[braking_modes]].
const ModeDefinition& mode_entry(const DriveDefinition& drive, std::size_t index);
std::size_t mode_entries(const DriveDefinition& drive);

inline constexpr int kSpeedBarPerSpeed = 100;

// The largest definition file a front end reads: the built-in's 2 KB many times over.
inline constexpr std::size_t kMaxDefinitionBytes = std::size_t{1} << 20;
inline constexpr std::string_view kDefinitionTooLong = "longer than any drive definition (1 MiB)";  // the speed meter's positions per unit of speed

// A lever position's effort, (-p) × effort_per_notch: powering positive.
double notch_effort(const DriveDefinition& drive, int position);

// The gain the effort gives by the drive's law: the sound's gain and the traction.
double notch_gain(const DriveDefinition& drive, int position);

// The highest speed the lever reaches: the speed step at full power from
// standstill, run until it stands still (under 20 000 ticks for the
// built-in's 0.2 % a tick: 129.74).
double top_speed(const DriveDefinition& drive);

// A free-carrier mode's carrier frequency at a speed within its range; 0 for a locked mode.
double mode_carrier_hz(const ModeDefinition& mode, double speed);

// A mode's modulation index at a speed: its amplitude curve, linear between
// points as m + (speed - point's speed) × slope and held beyond the ends, or
// min(speed × (1 / full_speed), 1) without one.
double mode_modulation(const DriveDefinition& drive, const ModeDefinition& mode, double speed);

// An angle mode's quarter-wave angles at modulation index m: the first row's
// at or below its m, the last row's at or above, between two rows each angle
// a + (m - row's m) × slope, held within the two rows' angles. Returns the count.
std::size_t mode_angles(const ModeDefinition& mode, double m, std::array<double, kMaxAngles>& angles);

// Loads a definition from TOML text. `origin` names it in messages (a file
// name). On success returns an empty string and fills `drive`; otherwise
// returns one line, "ORIGIN:LINE:COLUMN: KEY: what is wrong", and leaves
// `drive` unchanged. Throws nothing but std::bad_alloc.
std::string load_drive_definition(std::string_view text, std::string_view origin, DriveDefinition& drive);

// The definition as TOML that loads to the same drive: every key written out,
// numbers in their shortest exact form.
std::string write_drive_definition(const DriveDefinition& drive);

// The built-in drive, loaded once from drives/default.toml compiled into the core.
const DriveDefinition& builtin_drive();
std::string_view builtin_drive_text();

// The pitch of a note name such as "A4", "Bb4", "E♭5" or "F#3" (twelve-tone
// equal temperament, A4 = 440 Hz), as the nearest float; 0 for no note.
float note_pitch(std::string_view name);

}  // namespace zarn
