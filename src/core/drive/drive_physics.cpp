/*
 * Computes a drive's numbers from its definition: the effort and gain of a lever position, and a
 * mode's carrier frequency, modulation index and switching angles. The functions keep no state, so
 * equal arguments give equal results. The curve lookups share one pattern: upper_bound finds the
 * first point beyond the input, the point before it applies, and the result is held at the ends.
 * They rely on points in ascending order with slopes already computed.
 */
#include <algorithm>
#include <cmath>
#include <iterator>

#include "drive/drive_definition.hpp"

namespace zarn {

namespace {

double top_speed_at(const DriveDefinition& drive, double max_gain) {
  double speed = 0;
  for (int i = 0; i < 10'000'000; ++i) {
    // The same arithmetic in the same order as speed_step, so the limit found is the one the
    // simulation settles at, to the last bit. With the built-in's 0.26 gained and 0.2 % lost, it
    // nears 0.998 × 0.26 / 0.002 = 129.74.
    double w = ((max_gain * drive.traction) * drive.step_scale) + speed;
    w = w - (((w * drive.traction) * drive.inv_resistance_speed) * drive.step_scale);
    // Written as a negation so that a NaN ends the loop too; a gain of 0 or less returns 0 at
    // once.
    if (!(w > speed)) return speed;
    speed = w;
  }
  return speed;
}

}  // namespace

double mode_carrier_hz(const ModeDefinition& mode, double speed) {
  const CarrierDefinition& c = mode.carrier;
  switch (c.law) {
    case CarrierLaw::kLocked:
      return 0;
    case CarrierLaw::kConstant:
      return c.hz;
    case CarrierLaw::kSweep: {
      // Kept between its two ends, which the loader checked, whatever the rounding.
      const double hz = c.hz + (speed - mode.from_speed) * c.hz_per_speed;
      // min and max order the bounds, since a sweep may fall and clamp needs the lower one first.
      return std::clamp(hz, std::min(c.hz, c.until_hz), std::max(c.hz, c.until_hz));
    }
    case CarrierLaw::kSteps: {
      const auto above = std::upper_bound(c.steps.begin(), c.steps.end(), speed,
                                          [](double s, const CarrierStep& step) { return s < step.from_speed; });
      return above == c.steps.begin() ? c.steps.front().hz : std::prev(above)->hz;
    }
  }
  return 0;
}

double mode_modulation(const DriveDefinition& drive, const ModeDefinition& mode, double speed) {
  const std::vector<AmplitudePoint>& points = mode.amplitude;
  if (points.empty()) return std::min(speed * drive.inv_full_modulation_speed, 1.0);
  if (speed <= points.front().speed) return points.front().m;
  const auto above = std::upper_bound(points.begin(), points.end(), speed,
                                      [](double s, const AmplitudePoint& p) { return s < p.speed; });
  // Past this return a next point exists, which the clamp below reads.
  if (above == points.end()) return points.back().m;
  const AmplitudePoint& p = *std::prev(above);
  // Kept between the two points' m, whatever the rounding.
  const double m = p.m + (speed - p.speed) * p.slope;
  // Between (20, 0.2) and (60, 1.0) the slope is 0.02, so speed 30 gives 0.2 + 10 × 0.02 = 0.4.
  return std::clamp(m, std::min(p.m, above->m), std::max(p.m, above->m));
}

std::size_t mode_angles(const ModeDefinition& mode, double m, std::array<double, kMaxAngles>& angles) {
  const std::vector<AngleRow>& rows = mode.angle_rows;
  const auto above =
      std::upper_bound(rows.begin(), rows.end(), m, [](double v, const AngleRow& row) { return v < row.m; });
  const std::size_t count = rows.front().angles.size();
  // Outside the rows, and for a single fixed row, angles are copied as they stand. The last row
  // has no slopes, so it must not reach the interpolation.
  if (above == rows.begin() || above == rows.end()) {
    const AngleRow& held = above == rows.begin() ? rows.front() : rows.back();
    std::copy(held.angles.begin(), held.angles.end(), angles.begin());
    return count;
  }
  const AngleRow& row = *std::prev(above);
  for (std::size_t i = 0; i < count; ++i) {
    // From 20° at m 0.4 to 30° at m 0.8 the slope is 25, so m 0.5 gives 22.5°.
    const double a = row.angles[i] + (m - row.m) * row.slopes[i];
    angles[i] = std::clamp(a, std::min(row.angles[i], above->angles[i]), std::max(row.angles[i], above->angles[i]));
  }
  return count;
}

const ModeDefinition& mode_entry(const DriveDefinition& drive, std::size_t index) {
  // With 8 modes, index 8 is the first braking mode; past the last one, at() throws
  // std::out_of_range.
  return index < drive.modes.size() ? drive.modes[index] : drive.braking_modes.at(index - drive.modes.size());
}

std::size_t mode_entries(const DriveDefinition& drive) { return drive.modes.size() + drive.braking_modes.size(); }

double top_speed(const DriveDefinition& drive) { return top_speed_at(drive, notch_gain(drive, drive.lever_min())); }

double notch_effort(const DriveDefinition& drive, int position) {
  return static_cast<double>(-position) * drive.effort_per_notch;
}

double notch_gain(const DriveDefinition& drive, int position) {
  const double e = notch_effort(drive, position);
  if (drive.gain_law == GainLaw::kLinear) return e;
  // The root is taken of the magnitude and the sign put back, as a negative argument would give
  // NaN: effort -1.2 gives about -1.095.
  return e >= 0 ? std::sqrt(e) : -std::sqrt(-e);
}

}  // namespace zarn
