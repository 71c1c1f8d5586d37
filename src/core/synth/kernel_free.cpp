// The free carrier's fast path. The reference decides each frame's level
// from whole numbers of units (free_carrier.hpp), so every boundary it
// draws is a whole-number inequality in the frame number n, solved here
// exactly once per segment and leg rather than tested frame by frame:
//
// - A segment holds the frames with start <= n × 2^32 < start + length.
// - A leg is on where ceil((L - W) / 2) <= e <= floor((L + W) / 2), e = n × 2^32 - start.
// - Within a region whose count is c = e - A, the ramp holds the frames with
//   -2^32 < c < 16 × 2^32; c grows by exactly 2^32 a frame, so its entry is
//   max(c, 0) >> 32, and outside the ramp the level is steady.
//
// Levels are kept in steps of 250 and mixed as the portable kernel mixes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "synth/free_carrier.hpp"
#include "synth/level_steps.hpp"

namespace zarn {

namespace {

using free_carrier::kUnit;
using level_steps::StepTable;

constexpr int kShift = 32;  // kUnit = 2^32
static_assert(kUnit == std::int64_t{1} << kShift);

// ⌊a / 2^32⌋ and ⌈a / 2^32⌉ for any sign: C++20's >> of a negative number is arithmetic.
std::int64_t floor_units(std::int64_t a) { return a >> kShift; }
std::int64_t ceil_units(std::int64_t a) { return -((-a) >> kShift); }

int clamp_frame(std::int64_t n, int low, int high) {
  return static_cast<int>(std::clamp<std::int64_t>(n, low, high));
}

// Frames a … b - 1 of one region, its count c = n × 2^32 - origin.
void fill_region(std::uint8_t* level, int a, int b, std::int64_t origin, const StepTable& table) {
  if (a >= b) return;
  const int ramp_from = clamp_frame(floor_units(origin), a, b);
  const int ramp_until = clamp_frame(ceil_units(origin) + sound_model::kRampSamples, ramp_from, b);
  const std::uint8_t steady = table[sound_model::kRampSamples];
  std::memset(level + a, steady, static_cast<std::size_t>(ramp_from - a));
  std::int64_t c = ramp_from * kUnit - origin;
  for (int n = ramp_from; n < ramp_until; ++n, c += kUnit) {
    level[n] = table[static_cast<std::size_t>((c > 0 ? c : 0) >> kShift)];
  }
  std::memset(level + ramp_until, steady, static_cast<std::size_t>(b - ramp_until));
}

// One leg's levels over the segment's frames a … b - 1.
void fill_leg(std::uint8_t* level, int a, int b, const free_carrier::Segment& segment, std::size_t leg) {
  const std::int64_t start = segment.start;
  const std::int64_t length = segment.length;
  const std::int64_t rise = segment.rise[leg];
  const std::int64_t width = segment.width[leg];
  if (width == 0) {
    std::memset(level + a, 0, static_cast<std::size_t>(b - a));
    return;
  }
  const std::int64_t on_from = (length - width + 1) >> 1;  // ⌈(L - W) / 2⌉, L - W >= 0
  const std::int64_t on_until = (length + width) >> 1;     // ⌊(L + W) / 2⌋
  const int first_on = clamp_frame(ceil_units(start + on_from), a, b);
  const int first_after = clamp_frame(floor_units(start + on_until) + 1, first_on, b);
  fill_region(level, a, first_on, start - rise, level_steps::kFallSteps);
  fill_region(level, first_on, first_after, start + rise, level_steps::kRiseSteps);
  fill_region(level, first_after, b, start + (length - rise), level_steps::kFallSteps);
}

}  // namespace

CarrierState synthesize_free_buffer(BufferFrames frames, const SynthRequest& request, double start_phase,
                                    const CarrierState& carrier) {
  check_free_request(request, start_phase);
  free_carrier::Walk walk(request, start_phase, carrier, kFramesPerBuffer);
  std::array<std::array<std::uint8_t, kFramesPerBuffer>, 3> levels;
  do {
    const free_carrier::Segment& segment = walk.segment();
    const int a = clamp_frame(ceil_units(segment.start), 0, kFramesPerBuffer);
    const int b = clamp_frame(ceil_units(segment.start + segment.length), a, kFramesPerBuffer);
    for (std::size_t leg = 0; leg < levels.size(); ++leg) fill_leg(levels[leg].data(), a, b, segment, leg);
  } while (walk.advance());
  level_steps::mix(levels, request.gain, frames.data());
  return walk.state_after();
}

}  // namespace zarn
