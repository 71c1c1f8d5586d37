// The carrier-comparison models' three-level buffers: each leg the mean of
// two two-level sub-legs, each compared with the leg's carrier mapped (the
// walk of comparison_walk.hpp, once a sub-leg set).

#include <algorithm>
#include <array>
#include <cstdint>

#include "synth/comparison_walk.hpp"

namespace zarn::comparison_walk {

CarrierState three_level_sums(LevelSums& sums, const SynthRequest& request, double start_phase,
                              const CarrierState& carrier) {
  const std::array<CarrierMap, 2> maps = sub_carriers(request.three_level);
  Comparison first(request, start_phase, carrier, true, &maps[0]);
  first.run();
  first.levels(
      [&](std::size_t n, std::size_t count, std::int32_t u, std::int32_t v, std::int32_t w) {
        std::fill_n(sums[0].data() + n, count, u);
        std::fill_n(sums[1].data() + n, count, v);
        std::fill_n(sums[2].data() + n, count, w);
      },
      [&](std::size_t n, std::int32_t u, std::int32_t v, std::int32_t w) {
        sums[0][n] = u;
        sums[1][n] = v;
        sums[2][n] = w;
      });
  const CarrierState second_in = second_set(carrier);
  Comparison second(request, start_phase, second_in, true, &maps[1]);
  second.run();
  second.levels(
      [&](std::size_t n, std::size_t count, std::int32_t u, std::int32_t v, std::int32_t w) {
        for (std::size_t k = n; k < n + count; ++k) {
          sums[0][k] += u;
          sums[1][k] += v;
          sums[2][k] += w;
        }
      },
      [&](std::size_t n, std::int32_t u, std::int32_t v, std::int32_t w) {
        sums[0][n] += u;
        sums[1][n] += v;
        sums[2][n] += w;
      });
  return joined(first.after(), second.after());
}

// The state alone of a three-level buffer.
CarrierState three_level_state(const SynthRequest& request, double start_phase, const CarrierState& carrier) {
  const std::array<CarrierMap, 2> maps = sub_carriers(request.three_level);
  Comparison first(request, start_phase, carrier, false, &maps[0]);
  first.run();
  const CarrierState second_in = second_set(carrier);
  Comparison second(request, start_phase, second_in, false, &maps[1]);
  second.run();
  return joined(first.after(), second.after());
}

namespace {

// The reference's mix of a three-level frame: for levels s / 2 (s whole),
// ((V + 1.5 U) + 0.5 W) is exactly (3 su + 2 sv + sw) / 4.
StereoFrame mixed_sums(std::int32_t u, std::int32_t v, std::int32_t w, double gain) {
  const double left = (static_cast<double>(3 * u + 2 * v + w) * 0.25) * gain;
  const double right = (static_cast<double>(u + 2 * v + 3 * w) * 0.25) * gain;
  return {static_cast<std::int16_t>(static_cast<std::int32_t>(left)),
          static_cast<std::int16_t>(static_cast<std::int32_t>(right))};
}

}  // namespace

// A three-level buffer's sound. Each sub-leg set's levels come as runs of
// steady frames and single frames on a ramp; the second set's are kept as
// such spans, and each of the first set's is cut where the second's begin:
// a stretch steady in both has one sum and one sample.
CarrierState three_level_frames(BufferFrames frames, const SynthRequest& request, double start_phase,
                                const CarrierState& carrier) {
  struct Span {
    std::size_t end;  // the span's frames run up to here (excluded)
    std::int32_t u, v, w;
  };
  const std::array<CarrierMap, 2> maps = sub_carriers(request.three_level);
  const CarrierState second_in = second_set(carrier);
  Comparison second(request, start_phase, second_in, true, &maps[1]);
  second.run();
  std::array<Span, kFramesPerBuffer> spans;
  std::size_t count = 0;
  second.levels(
      [&](std::size_t n, std::size_t frames_in_run, std::int32_t u, std::int32_t v, std::int32_t w) {
        spans[count++] = {n + frames_in_run, u, v, w};
      },
      [&](std::size_t n, std::int32_t u, std::int32_t v, std::int32_t w) { spans[count++] = {n + 1, u, v, w}; });
  Comparison first(request, start_phase, carrier, true, &maps[0]);
  first.run();
  const double gain = request.gain;
  std::size_t at = 0;  // the second set's span holding frame n
  const auto put = [&](std::size_t n, std::size_t end, std::int32_t u, std::int32_t v, std::int32_t w) {
    while (n < end) {
      while (spans[at].end <= n) ++at;
      const Span& b = spans[at];
      const std::size_t until = std::min(end, b.end);
      fill_run(frames.data() + n, until - n, mixed_sums(u + b.u, v + b.v, w + b.w, gain));
      n = until;
    }
  };
  first.levels([&](std::size_t n, std::size_t frames_in_run, std::int32_t u, std::int32_t v,
                   std::int32_t w) { put(n, n + frames_in_run, u, v, w); },
               [&](std::size_t n, std::int32_t u, std::int32_t v, std::int32_t w) { put(n, n + 1, u, v, w); });
  return joined(first.after(), second.after());
}

}  // namespace zarn::comparison_walk
