/*
 * Turns polls of a controller into lever positions. update compares each poll with what it kept
 * from the one before, so held buttons and a resting axis ask for nothing; axis_notch supplies the
 * axis's notch, with hysteresis against jitter at a boundary. The first poll just stores that
 * baseline.
 */
#include "drive/controller_mapping.hpp"

#include <algorithm>

#include "drive/drive_model.hpp"

namespace zarn {

namespace {

constexpr std::int64_t kQuarters = 4;                       // hysteresis: a quarter of a zone
constexpr std::uint32_t kPovRight = 9000;                   // hundredths of a degree
constexpr std::uint32_t kPovLeft = 27000;
constexpr std::uint32_t kPovTurn = 36000;

// Up covers up-left and up-right too; left and right themselves are neither.
int pov_step(std::uint32_t pov) {
  // A centred D-pad reads 0xFFFF, or 65535, and so lands here.
  if (pov >= kPovTurn) return 0;
  if (pov < kPovRight || pov > kPovLeft) return -1;
  if (pov > kPovRight && pov < kPovLeft) return 1;
  return 0;
}

bool has_axis(const ControllerReading& reading) { return reading.x_max > reading.x_min; }

}  // namespace

int axis_notch(std::uint32_t x, std::uint32_t x_min, std::uint32_t x_max, std::optional<int> held, int lever_min,
               int lever_max) {
  const std::int64_t zones = std::int64_t{lever_max} - lever_min + 1;
  const std::int64_t span = std::int64_t{x_max} - x_min;
  const std::int64_t at = std::int64_t{std::clamp(x, x_min, x_max)} - x_min;
  if (held) {
    // Zone z is [z, z + 1) of `zones` parts of the span; held, it reaches a quarter further each way.
    const std::int64_t zone = *held - lever_min;
    const std::int64_t quarters = at * zones * kQuarters;
    // Both sides are scaled by zones and 4 to stay in whole numbers. With 12 zones on a span of
    // 1200, held zone 5 (500 to 599) lasts from 475 to 624.
    if (quarters >= (zone * kQuarters - 1) * span && quarters < ((zone + 1) * kQuarters + 1) * span) return *held;
  }
  // x at its maximum gives zones itself, one too many, hence the min.
  return lever_min + static_cast<int>(std::min(zones - 1, at * zones / span));
}

std::optional<int> ControllerMapping::update(const ControllerReading& reading, int lever) {
  const int step = pov_step(reading.pov);
  if (!seen_) {
    seen_ = true;
    if (has_axis(reading)) axis_ = axis_notch(reading.x, reading.x_min, reading.x_max, std::nullopt, lever_min_, lever_max_);
    buttons_ = reading.buttons;
    pov_step_ = step;
    return std::nullopt;
  }
  std::optional<int> target;
  if (has_axis(reading)) {
    const int notch = axis_notch(reading.x, reading.x_min, reading.x_max, axis_, lever_min_, lever_max_);
    if (axis_ && notch != *axis_) target = notch;
    axis_ = notch;
  }
  const std::uint32_t pressed = reading.buttons & ~buttons_;
  buttons_ = reading.buttons;
  int notches = step != pov_step_ ? step : 0;
  pov_step_ = step;
  if ((pressed & kNotchUpButton) != 0) --notches;
  if ((pressed & kNotchDownButton) != 0) ++notches;
  // Button and D-pad steps add to the axis's new notch if it moved in this poll.
  if (notches != 0) target = std::clamp(target.value_or(lever) + notches, lever_min_, lever_max_);
  if ((pressed & kNeutralButton) != 0) target = 0;
  return target;
}

}  // namespace zarn
