#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "synth/synthesizer.hpp"

// What is heard of the inverter beyond the legs' own mix: the line voltages,
// or the currents of a motor the legs drive, with a gear's tone, the wheels'
// rolling noise and the car body's low-pass. Part of the definition of the
// sound: plain double arithmetic in a fixed order (the core builds without
// fused multiply-add), the project's own sine and exponential rather than the
// C library's, and state carried from tick to tick, so that a run cut into
// ticks anywhere is the same run, bit for bit, on every platform.
namespace zarn {

// What the sound's two channels play before the gear, the rolling noise and the cab.
enum class SoundSource : std::uint8_t {
  kLegs,     // the legs' mix: left (V + 1.5 U) + 0.5 W, right (V + 0.5 U) + 1.5 W, times the gain
  kLine,     // the line voltages: left 3 (U - V), right 3 (V - W), times the gain
  kCurrent,  // the motor's phase currents: left U, right V, full scale at the largest current
};

// One phase of a star-connected R-L load whose star point floats: the legs
// switch each phase between the DC link's rails.
struct MotorDefinition {
  double resistance;     // ohms
  double inductance;     // henries
  double dc_link_volts;  // the link the legs switch
  // Each phase's back-EMF at the fundamental, its peak volts per hertz: in
  // phase with sin 2π of the leg's phase (U's, V's a third of a cycle on).
  double back_emf_per_hz = 0;
  bool operator==(const MotorDefinition&) const = default;
};

inline constexpr double kDefaultDcLinkVolts = 1500;  // a common overhead line's voltage

// A tone with its second harmonic at half its amplitude, at hz_per_speed × speed.
struct GearDefinition {
  double hz_per_speed;
  double level_db;  // the tone's peak against full scale (32767)
  bool operator==(const GearDefinition&) const = default;
};

// The car body: a second-order low-pass over everything, and noise rising with the speed.
struct CabDefinition {
  double lowpass_hz = 0;   // 0: none
  bool rolling = false;    // rolling noise, at rolling_db
  double rolling_db = 0;   // the noise's peak against full scale at the speed meter's full scale
  std::uint64_t seed = 0;  // of the noise's generator
  bool operator==(const CabDefinition&) const = default;
};

struct SoundDefinition {
  SoundSource source = SoundSource::kLegs;
  std::optional<MotorDefinition> motor;
  std::optional<GearDefinition> gear;
  std::optional<CabDefinition> cab;
  // Not a key: the drive's highest fundamental (any mode, the top speed), which bounds the back-EMF.
  double max_fundamental_hz = 0;
  bool operator==(const SoundDefinition&) const = default;
};

// The definition's limits.
inline constexpr double kMinLowpassHz = 20;
inline constexpr double kMaxLowpassHz = 20000;  // below the Nyquist frequency, 22050
inline constexpr double kMaxGearHz = 20000;     // the mesh tone's frequency at the top speed
inline constexpr double kMaxLevelDb = 0;        // the gear's and the noise's levels: full scale at the most
inline constexpr double kMinLevelDb = -120;
// A motor's values: wide enough for any machine, narrow enough that every
// coefficient and product stays finite (R / (L × 44100) at most 2.3e10).
inline constexpr double kMinResistance = 1e-6;  // ohms
inline constexpr double kMaxResistance = 1e6;
inline constexpr double kMinInductance = 1e-9;  // henries
inline constexpr double kMaxInductance = 1e3;
inline constexpr double kMinDcLinkVolts = 1;
inline constexpr double kMaxDcLinkVolts = 1e6;
inline constexpr double kMaxBackEmfPerHz = 1e4;  // volts a hertz
inline constexpr double kGearFadeHz = 20;  // the gear's tone rises from silence at standstill to full at 20 Hz

// Which of a definition's parts play: the page turns them off and on while driving.
struct SoundParts {
  bool motor = true;
  bool gear = true;
  bool cab = true;
  bool operator==(const SoundParts&) const = default;
};

// The coefficients a tick's sound is made with, from a definition once.
struct SoundPlan {
  SoundSource source = SoundSource::kLegs;
  bool motor = false;
  bool gear = false;
  bool lowpass = false;
  bool rolling = false;
  double current_decay = 0;    // exp(-R / (L × 44100)): a phase current's decay over one frame
  double amps_per_volt = 0;    // (1 - decay) / R: the current a frame's voltage adds
  double volts_per_level = 0;  // dc_link_volts / 5000
  double sample_per_amp = 0;   // 15000 / ((2/3 dc_link_volts + the largest back-EMF) / R): the largest current is the legs' loudest
  double emf_per_hz = 0;       // back_emf_per_hz
  double gear_hz_per_speed = 0;
  double gear_amplitude = 0;     // 32767 × 10^(level_db / 20)
  double rolling_amplitude = 0;  // the same for the noise, at full speed
  double inv_full_speed = 0;     // 1 / the speed meter's full scale
  std::uint64_t seed = 0;
  std::array<double, 5> lowpass_coefficients{};  // b0, b1, b2, a1, a2

  bool active() const { return source != SoundSource::kLegs || motor || gear || lowpass || rolling; }
  bool operator==(const SoundPlan&) const = default;
};

// The plan of a definition's sound with the chosen parts; full_speed is the
// drive's speed meter's full scale, where the rolling noise is at its level.
SoundPlan plan_sound(const SoundDefinition& sound, SoundParts parts, double full_speed);

// The largest |value| a tick's sample can take before its truncation, by a
// plan of every part of the definition and any source it allows, at |gain|
// up to max_gain: the loader refuses a definition where it passes 32767.
// It sums the low-pass's impulse response over 2^17 frames: the loader's
// work once, not the plan's, which the page remakes while it plays.
double loudest_sample(const SoundPlan& plan, double max_gain);

// What the sound carries from tick to tick.
struct SoundState {
  std::array<double, 2> current{};  // phases U and V, amperes; W is -(U + V)
  double gear_phase = 0;            // cycles, [0, 1)
  std::uint64_t draws = 0;          // noise values drawn so far
  std::array<std::array<double, 4>, 2> lowpass{};  // per channel: x[n-1], x[n-2], y[n-1], y[n-2]
  bool operator==(const SoundState&) const = default;
};

// What a tick's sound takes from the drive beyond the legs.
struct TickSound {
  double gain;            // the notch's signed gain
  double speed;           // the speed the tick starts from
  double phase = 0;       // the fundamental's phase at the tick's start, cycles (the back-EMF's)
  double fundamental_hz = 0;
};

using PhaseCurrents = std::array<double, 3>;  // U, V, W in amperes

// The motor's phase currents over one tick's frames (each frame's after
// that frame's voltage has been applied); returns the state with the
// currents carried on. The plan must have the motor.
SoundState motor_currents(std::span<PhaseCurrents, kFramesPerBuffer> currents,
                          std::span<const LegLevels, kFramesPerBuffer> levels, const TickSound& tick,
                          const SoundPlan& plan, const SoundState& state);

// One tick's frames from its legs' levels by the plan; returns the state
// after it. With the motor in the plan, its currents are left in `currents`.
SoundState shape_tick(BufferFrames frames, std::span<const LegLevels, kFramesPerBuffer> levels,
                      const TickSound& tick, const SoundPlan& plan, const SoundState& state,
                      std::span<PhaseCurrents, kFramesPerBuffer> currents);
SoundState shape_tick(BufferFrames frames, std::span<const LegLevels, kFramesPerBuffer> levels,
                      const TickSound& tick, const SoundPlan& plan, const SoundState& state);

}  // namespace zarn
