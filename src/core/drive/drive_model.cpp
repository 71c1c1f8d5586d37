#include "drive/drive_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zarn {

namespace {

constexpr double kEffortPerNotch = 0.2;
constexpr double kInvSpeedScale = 0.007692307692307693;  // 1/130
constexpr double kInvAsyncSegments = 0.018518518518518517;  // 1/54
constexpr double kHzPerSpeed = 1.975;                       // synchronous fundamental per unit of speed
constexpr double kTraction = 2.6;
constexpr double kStepScale = 0.1;  // of traction and resistance, per tick
constexpr std::size_t kCoastNote = 8;  // G5: every asynchronous step uses it unless powering

// Toward zero through a 64-bit integer, keeping the low 32 bits.
std::int32_t to_position(double v) { return static_cast<std::int32_t>(static_cast<std::int64_t>(v)); }

}  // namespace

ModeCode select_mode(double speed) {
  const auto above = std::upper_bound(mode_schedule.begin(), mode_schedule.end(), speed,
                                      [](double s, const ModeScheduleEntry& e) { return s < e.threshold; });
  // The first threshold is 0 and the speed never negative, so one entry always qualifies.
  return above == mode_schedule.begin() ? mode_schedule.front().code : std::prev(above)->code;
}

double speed_step(double speed, double gain) {
  double w = ((gain * kTraction) * kStepScale) + speed;
  w = w - (((w * kTraction) * kInvSpeedScale) * kStepScale);
  return w < 0 ? 0 : w;
}

DriveTick plan_drive_tick(double speed, int notch_position) {
  const double v = speed;
  const double e = static_cast<double>(-notch_position) * kEffortPerNotch;
  const ModeCode code = select_mode(v);

  double fundamental_hz;
  if (code >= 1) {
    fundamental_hz = v * kHzPerSpeed;
  } else {
    // Only powering walks the notes by step; coasting and braking stay on G5.
    const std::size_t note = e > 0 ? static_cast<std::size_t>(-code) : kCoastNote;
    fundamental_hz = (static_cast<double>(note_table[note]) * kInvAsyncSegments) * 0.5;
  }
  const double gain = e >= 0 ? std::sqrt(e) : -std::sqrt(-e);
  const double modulation = std::min(v * kInvSpeedScale, 1.0);
  const std::int32_t segments_per_cycle = segments_for_mode(code);

  const MeterPositions meters{
      to_position(v * 100),
      to_position(std::min((v * kInvSpeedScale) * 2.5, 1.0) * 1500),
      to_position(std::sqrt(std::abs(e)) * 500),
  };
  return {code, e, {segments_per_cycle, modulation, gain, fundamental_hz}, meters, speed_step(v, gain)};
}

DriveState advance_drive(const DriveState& state, const DriveTick& tick) {
  return {tick.next_speed, next_phase(state.phase, tick.request.fundamental_hz)};
}

DriveTick run_drive_tick(DriveState& state, int notch_position, BufferFrames frames) {
  const DriveTick tick = plan_drive_tick(state.speed, notch_position);
  synthesize_buffer(frames, tick.request, state.phase);
  state = advance_drive(state, tick);
  return tick;
}

}  // namespace zarn
