#include "drive/drive_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "synth/leg_levels.hpp"

namespace zarn {

namespace {

// Toward zero through a 64-bit integer, keeping the low 32 bits.
std::int32_t to_position(double v) { return static_cast<std::int32_t>(static_cast<std::int64_t>(v)); }

// The index of the mode with the largest `from` not above the speed.
std::size_t by_from(const std::vector<ModeDefinition>& modes, double speed) {
  const auto above = std::upper_bound(modes.begin(), modes.end(), speed,
                                      [](double s, const ModeDefinition& m) { return s < m.from_speed; });
  // The first mode starts from 0 and the speed is never negative, so one always qualifies.
  return above == modes.begin() ? 0 : static_cast<std::size_t>(std::prev(above) - modes.begin());
}

}  // namespace

std::size_t select_mode(const DriveDefinition& drive, double speed) { return by_from(drive.modes, speed); }

std::size_t select_mode(const DriveDefinition& drive, double speed, int notch_position, std::size_t previous) {
  const bool braking = notch_position > 0 && !drive.braking_modes.empty();
  const std::vector<ModeDefinition>& modes = braking ? drive.braking_modes : drive.modes;
  const std::size_t first = braking ? drive.modes.size() : 0;
  std::size_t index = by_from(modes, speed);
  // On the way down each mode above the one by `from` holds while the speed is at or above its down_from.
  if (previous >= first && previous - first < modes.size()) {
    for (std::size_t held = previous - first; held > index; --held) {
      if (speed >= modes[held].down_from_speed) {
        index = held;
        break;
      }
    }
  }
  return first + index;
}

double speed_step(const DriveDefinition& drive, double speed, double gain) {
  double w = ((gain * drive.traction) * drive.step_scale) + speed;
  // Resistance is taken from the speed already raised by traction, so the order of the two lines
  // matters. The built-in at gain 1 goes from 0 to 0.26, then loses 0.2 % and ends at 0.25948.
  w = w - (((w * drive.traction) * drive.inv_resistance_speed) * drive.step_scale);
  // Braking near standstill would otherwise go below 0, which mode selection relies on never
  // seeing.
  return w < 0 ? 0 : w;
}

DriveTick plan_drive_tick(const DriveDefinition& drive, double speed, int notch_position) {
  return plan_drive_tick(drive, speed, notch_position, 0);
}

DriveTick plan_drive_tick(const DriveDefinition& drive, double speed, int notch_position, std::size_t previous) {
  const double v = speed;
  const double e = notch_effort(drive, notch_position);
  const std::size_t index = select_mode(drive, v, notch_position, previous);
  const ModeDefinition& mode = mode_entry(drive, index);

  // A fixed fundamental may differ while powering: the built-in's steps walk
  // their notes only then, and stay on G5 coasting and braking.
  const double fundamental_hz = mode.follows_speed() ? v * mode.hz_per_speed
                                : e > 0              ? mode.powering_hz
                                                     : mode.unpowered_hz;
  const double gain = notch_gain(drive, notch_position);
  const double modulation = mode_modulation(drive, mode, v);

  const MeterPositions meters{
      to_position(v * kSpeedBarPerSpeed),
      to_position(std::min((v * drive.inv_full_modulation_speed) * drive.ramp_gain, 1.0) * kRampBarMax),
      to_position(std::abs(gain) * kEffortBarMax),
  };
  // A locked carrier-comparison mode's carrier periods stand where a segments mode's segments do.
  SynthRequest request{mode.pulses > 0 ? mode.pulses : mode.segments, modulation, gain, fundamental_hz};
  request.pwm = mode.pwm;
  request.sampling = mode.sampling;
  request.pulses = mode.pulses;
  request.levels = drive.levels;
  request.three_level = mode.three_level.value_or(drive.three_level);
  if (mode.pwm == PwmModel::kAngles) {
    request.angle_count = static_cast<std::int32_t>(mode_angles(mode, modulation, request.angles));
  }
  if (mode.free_carrier()) {
    const CarrierDefinition& c = mode.carrier;
    request.carrier = {mode_carrier_hz(mode, v), c.dither_percent / 100, c.seed, c.random_hz, c.random_ms};
  }
  return {mode.code, index, e, request, carrier_hz(request), meters, speed_step(drive, v, gain)};
}

DriveState advance_drive(const DriveState& state, const DriveTick& tick) {
  return {tick.next_speed, next_phase(state.phase, tick.request.fundamental_hz),
          next_carrier(tick.request, state.phase, state.carrier), tick.mode_index, state.sound};
}

DriveTick run_drive_tick(const DriveDefinition& drive, const SoundPlan& sound, DriveState& state, int notch_position,
                         BufferFrames frames) {
  const DriveTick tick = plan_drive_tick(drive, state.speed, notch_position, state.mode);
  if (!sound.active()) {
    const SynthState next = synthesize_tick(frames, tick.request, state.phase, state.carrier);
    state = {tick.next_speed, next.phase, next.carrier, tick.mode_index, state.sound};
    return tick;
  }
  // Beyond the legs' mix the sound is made from the legs' levels.
  std::array<LegLevels, kFramesPerBuffer> levels;
  const SynthState next = tick_leg_levels(levels, tick.request, state.phase, state.carrier);
  const SoundState after = shape_tick(frames, levels, {tick.request.gain, state.speed, state.phase, tick.request.fundamental_hz}, sound,
                 state.sound);
  state = {tick.next_speed, next.phase, next.carrier, tick.mode_index, after};
  return tick;
}

DriveTick run_drive_tick(const DriveDefinition& drive, DriveState& state, int notch_position, BufferFrames frames) {
  return run_drive_tick(drive, drive.sound_plan, state, notch_position, frames);
}

}  // namespace zarn
