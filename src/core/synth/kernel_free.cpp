// The free carrier's fast path. The reference decides each frame's level
// from whole numbers of units (free_carrier.hpp), so every boundary it
// draws is a whole-number inequality in the frame number n, solved here
// exactly once per segment and leg rather than tested frame by frame:
//
// - A segment holds the frames with start <= n × 2^32 < start + length.
// - A leg is on where ceil((L - W) / 2) <= e <= floor((L + W) / 2), e = n × 2^32 - start.
// - Within a region whose count is c = e - A, the ramp holds the frames with
//   -2^32 < c < 16 × 2^32; c grows by exactly 2^32 a frame, so its entry is
//   max(c, 0) >> 32, and outside the ramp the level is steady: a region is a
//   stretch of one fixed strip of levels, copied.
//
// Levels are kept in steps of 250 and mixed as the portable kernel mixes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "synth/free_carrier.hpp"
#include "synth/leg_levels.hpp"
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

// A region's levels, by frame, lie along a strip: steady, then the ramp (the
// count's entries as it grows by 2^32 a frame from (-2^32, 0): 0, 0, 1, … 15),
// then steady, with a buffer's worth of steady on either side.
constexpr int kRampFrames = sound_model::kRampSamples + 1;
constexpr int kStripLength = 2 * kFramesPerBuffer + kRampFrames;
// Short regions (a segment of 2 kHz is 22 frames) are copied as one block of
// this many, which may run past the region's end: the arrays have room, and
// the region after it, or nothing, overwrites the rest.
constexpr int kBlock = 32;
using Strip = std::array<std::uint8_t, kStripLength + kBlock>;
using Levels = std::array<std::uint8_t, kFramesPerBuffer + kBlock>;

constexpr Strip strip_of(const StepTable& table) {
  Strip strip{};
  for (auto& level : strip) level = table[sound_model::kRampSamples];
  strip[kFramesPerBuffer] = table[0];
  for (int i = 0; i < sound_model::kRampSamples; ++i) strip[kFramesPerBuffer + 1 + i] = table[static_cast<std::size_t>(i)];
  return strip;
}
constexpr Strip kRiseStrip = strip_of(level_steps::kRiseSteps);
constexpr Strip kFallStrip = strip_of(level_steps::kFallSteps);

// Frames a … b - 1 of one region, its count c = n × 2^32 - origin. The first
// frame with c > -2^32 is ⌊origin / 2^32⌋, with the strip's first ramp entry
// there, or its second when that frame's c is 0.
void fill_region(std::uint8_t* level, int a, int b, std::int64_t origin, const Strip& strip) {
  if (a >= b) return;
  const std::int64_t ramp_from = floor_units(origin);
  const std::int64_t skip = ramp_from * kUnit == origin ? 1 : 0;
  // Far from the ramp the strip is steady: any offset that keeps the region in it gives the same levels.
  const std::int64_t at =
      std::clamp<std::int64_t>(kFramesPerBuffer + (a - ramp_from) + skip, 0, kStripLength - (b - a));
  if (b - a <= kBlock) {
    std::memcpy(level + a, strip.data() + at, kBlock);
  } else {
    std::memcpy(level + a, strip.data() + at, static_cast<std::size_t>(b - a));
  }
}

// One leg's levels over the segment's frames a … b - 1.
void fill_leg(std::uint8_t* level, int a, int b, const free_carrier::Segment& segment, std::size_t leg) {
  const std::int64_t start = segment.start;
  const std::int64_t length = segment.length;
  const std::int64_t rise = segment.rise[leg];
  const std::int64_t width = segment.width[leg];
  if (width == 0) {
    std::memset(level + a, 0, static_cast<std::size_t>(b - a));  // the fall strip's steady level
    return;
  }
  const std::int64_t on_from = (length - width + 1) >> 1;  // ⌈(L - W) / 2⌉, L - W >= 0
  const std::int64_t on_until = (length + width) >> 1;     // ⌊(L + W) / 2⌋
  const int first_on = clamp_frame(ceil_units(start + on_from), a, b);
  const int first_after = clamp_frame(floor_units(start + on_until) + 1, first_on, b);
  fill_region(level, a, first_on, start - segment.before[leg], kFallStrip);
  fill_region(level, first_on, first_after, start + rise, kRiseStrip);
  fill_region(level, first_after, b, start + (length - rise), kFallStrip);
}


// Each leg's levels in steps over one buffer; the state after it.
CarrierState free_steps(std::array<Levels, 3>& levels, const SynthRequest& request, double start_phase,
                        const CarrierState& carrier) {
  check_free_request(request, start_phase);
  free_carrier::Walk walk(request, start_phase, carrier, kFramesPerBuffer);
  const auto fill = [&levels](const free_carrier::Segment& segment) {
    const int a = clamp_frame(ceil_units(segment.start), 0, kFramesPerBuffer);
    const int b = clamp_frame(ceil_units(segment.start + segment.length), a, kFramesPerBuffer);
    for (std::size_t leg = 0; leg < levels.size(); ++leg) fill_leg(levels[leg].data(), a, b, segment, leg);
  };
  // The first segment as the walk gives it (carried over, or after none);
  // then the rest a batch at a time: their pulses do not depend on each
  // other, so the processor works several out at once, and each takes the
  // one before's rise as its `before`.
  free_carrier::Segment previous = walk.segment();
  fill(previous);
  constexpr std::size_t kBatch = 16;
  std::array<free_carrier::Segment, kBatch> batch;
  for (bool more = true; more;) {
    std::size_t count = 0;
    while (count < kBatch && (more = walk.advance())) {
      batch[count++] = {walk.segment_start(), walk.segment_length(), {}, {}, {}};
    }
    for (std::size_t i = 0; i < count; ++i) walk.shape(batch[i]);
    for (std::size_t i = 0; i < count; ++i) {
      batch[i].before = (i == 0 ? previous : batch[i - 1]).rise;
      fill(batch[i]);
    }
    if (count > 0) previous = batch[count - 1];
  }
  return walk.state_after();
}

}  // namespace

CarrierState synthesize_free_buffer(BufferFrames frames, const SynthRequest& request, double start_phase,
                                    const CarrierState& carrier) {
  std::array<Levels, 3> levels;
  const CarrierState next = free_steps(levels, request, start_phase, carrier);
  level_steps::mix(levels, request.gain, frames.data());
  return next;
}

CarrierState free_leg_levels_fast(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                                  double start_phase, const CarrierState& carrier) {
  std::array<Levels, 3> steps;
  const CarrierState next = free_steps(steps, request, start_phase, carrier);
  level_steps::to_levels(steps, levels);
  return next;
}

}  // namespace zarn
