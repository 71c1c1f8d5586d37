// The carrier-comparison models' fast path. The reference compares g at
// every frame; here a leg's g is evaluated only where its sign may change:
// within a piece |dg/dt| is at most the carrier's slope plus the reference's
// (m × 2π f / 44100 a frame when natural, 0 when regular), so from a point
// with value g every point closer than (|g| - margin) / bound has g's sign,
// and the frames up to there are passed over. The margin (1e-8 × (1 + m))
// is far above the rounding of g, so a frame passed over is one whose
// computed sign is the point's. Where the sign changes, the frame before is
// evaluated too and the edge placed from the two as the reference places it.
//
// Levels are whole numbers (0 to 5000) in both. Here each edge leaves its
// ramp's difference from the steady level after it and a flip of that
// level; the frames off every ramp are runs of steady levels, one sample a
// run, so the order of the sums does not matter. The mix is the
// reference's: for whole levels ((V + 1.5 U) + 0.5 W) is exactly
// (3U + 2V + W) / 2.

#include <cstdint>

#include "synth/comparison_walk.hpp"

namespace zarn {

namespace {

using namespace comparison;
using namespace comparison_walk;

StereoFrame mixed(std::int32_t u, std::int32_t v, std::int32_t w, double gain) {
  const double left = (static_cast<double>(3 * u + 2 * v + w) * 0.5) * gain;
  const double right = (static_cast<double>(u + 2 * v + 3 * w) * 0.5) * gain;
  return {static_cast<std::int16_t>(static_cast<std::int32_t>(left)),
          static_cast<std::int16_t>(static_cast<std::int32_t>(right))};
}

// Each leg's levels, 0 to 5000, divided by `scale`.
CarrierState comparison_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                               double start_phase, const CarrierState& carrier, double scale) {
  check_comparison_request(request, start_phase);
  if (request.levels == 3) {
    LevelSums sums;
    const CarrierState after = three_level_sums(sums, request, start_phase, carrier);
    for (std::size_t n = 0; n < kFramesPerBuffer; ++n) {
      levels[n] = {(sums[0][n] * 0.5) / scale, (sums[1][n] * 0.5) / scale, (sums[2][n] * 0.5) / scale};
    }
    return after;
  }
  Comparison comparison(request, start_phase, carrier, true);
  comparison.run();
  const auto put = [&](std::size_t n, std::int32_t u, std::int32_t v, std::int32_t w) {
    levels[n] = {u / scale, v / scale, w / scale};
  };
  comparison.levels(
      [&](std::size_t n, std::size_t count, std::int32_t u, std::int32_t v, std::int32_t w) {
        for (std::size_t k = n; k < n + count; ++k) put(k, u, v, w);
      },
      put);
  return comparison.after();
}

}  // namespace

CarrierState synthesize_comparison_buffer(BufferFrames frames, const SynthRequest& request, double start_phase,
                                          const CarrierState& carrier) {
  check_comparison_request(request, start_phase);
  const double gain = request.gain;
  if (request.levels == 3) return three_level_frames(frames, request, start_phase, carrier);
  Comparison comparison(request, start_phase, carrier, true);
  comparison.run();
  comparison.levels(
      [&](std::size_t n, std::size_t count, std::int32_t u, std::int32_t v, std::int32_t w) {
        fill_run(frames.data() + n, count, mixed(u, v, w, gain));
      },
      [&](std::size_t n, std::int32_t u, std::int32_t v, std::int32_t w) { frames[n] = mixed(u, v, w, gain); });
  return comparison.after();
}

CarrierState comparison_link_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                                    double start_phase, const CarrierState& carrier) {
  return comparison_levels(levels, request, start_phase, carrier, kLinkLevel);
}

CarrierState comparison_leg_levels_fast(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                                        double start_phase, const CarrierState& carrier) {
  return comparison_levels(levels, request, start_phase, carrier, 1);
}

// The state alone: the edges, and the ramps of those near the buffer's end.
CarrierState next_comparison_state(const SynthRequest& request, double start_phase, const CarrierState& carrier) {
  check_comparison_request(request, start_phase);
  if (request.levels == 3) return three_level_state(request, start_phase, carrier);
  Comparison comparison(request, start_phase, carrier, false);
  comparison.run();
  return comparison.after();
}

}  // namespace zarn
