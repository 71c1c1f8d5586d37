// The fast synthesiser's two kernels and what they share: the per-buffer
// plan, a leg's position (for a double or for lanes) and the model in lanes,
// which the AVX2 kernel runs four at a time. Internal to the core.
//
// Both give the reference loop's sound, bit for bit, with less
// work per frame. Each step below is the reference's own operation on the same
// operands, or a rewrite that is exact for every input check_request accepts:
//
// - fmod(c, 1) and modf for c ≥ 0 become c - floor(c). For c < 1 floor(c) is
//   0; for c ≥ 1, floor(c) lies in [c/2, c], so the difference is exact
//   (Sterbenz) and equals the exact remainder.
// - The divisions x / f in the snap test and c = ((a - 0.5) × 44100) / f / N
//   in the ramp are monotone in x and in a: each IEEE operation is. So each
//   comparison the reference makes on their results (x / f < 0.0001, c > -1,
//   c < 16) is false below one double and true from it on, or the reverse.
//   That double is found once per buffer by evaluating the reference's own
//   expression (least_where), and the comparison becomes a comparison of x
//   or a with it. The same holds for each whole number the count can reach
//   on a ramp (the count steps), so both kernels pick a ramp's table entry by
//   comparisons too; only a ramp whose steps fail their check divides as the
//   reference does.
// - Values that stay the same through a buffer are computed once per buffer
//   (the leg start phases, the thresholds) or once per segment (t × m, t × 0.5).
// - |a| + |a| stays a sum of two equal terms, exact either way; |a| itself is
//   a cleared sign bit, and max(x, 0.002) is x > 0.002 ? x : 0.002.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "synth/sound_model.hpp"
#include "synth/stream_format.hpp"
#include "synth/synthesizer.hpp"

// Set by the build: 1 where it also compiles kernel_avx2.cpp (x86-64), else 0;
// 1 in the page's SIMD core module, which compiles kernel_simd128.cpp, else 0.
#ifndef ZARN_HAS_AVX2_KERNEL
#error "the build defines ZARN_HAS_AVX2_KERNEL"
#endif
#ifndef ZARN_HAS_SIMD128_KERNEL
#error "the build defines ZARN_HAS_SIMD128_KERNEL"
#endif

// The kernels' small helpers: inlined into the AVX2 entry point by its flatten.
#define ZARN_KERNEL_INLINE inline

namespace zarn::fast_synth {

using namespace sound_model;

// What stays the same for the whole buffer.
struct BufferPlan {
  const double* table;
  double nd;  // segments per cycle as a double
  double m;
  double f;
  double gain;
  std::array<double, 3> leg_start;  // U, V, W
  double snap_below;  // a position x snaps to 0 exactly when x < snap_below (x / f < 0.0001)
  double ramp_from;   // an anchor distance a gives a count c > -1 exactly when a >= ramp_from
  double ramp_until;  // and a count c < 16 exactly when a < ramp_until
};

BufferPlan plan_buffer(const SynthRequest& request, double start_phase);

// ---- One frame as plain doubles, for the portable kernel.

ZARN_KERNEL_INLINE double abs_of(double v) { return std::abs(v); }

// 0 below the snap threshold, at least kSnapFloor above it.
ZARN_KERNEL_INLINE double snap(double raw, double snap_below, double snap_floor) {
  if (raw < snap_below) return 0;
  return raw > snap_floor ? raw : snap_floor;
}

// ---- The model, written for any lane width V: a leg's position, then (for the
// AVX2 kernel's lanes) its state, the buffer's constants and the mix.

// Where one leg stands at the frames whose time base is g: the whole cycles
// (as a double), the segment number and the position x within the segment.
template <class V>
struct Position {
  V cycle;
  V segment;
  V x;
};

template <class V>
ZARN_KERNEL_INLINE Position<V> segment_position(double leg_start, const V& g, double nd) {
  const V cycles = V(leg_start) + g;
  const V cycle = floor_of(cycles);
  const V y = (cycles - cycle) * V(nd);  // fmod(cycles, 1) × N
  const V segment = floor_of(y);
  return {cycle, segment, y - segment};
}

// The state of a leg at its raw position x, given its segment's duty: on or
// off, past the centre, the anchor distance a its count is measured with,
// whether that count is on a ramp (in (-1, 16)), and the steady level it has
// otherwise.
template <class V, class Mask>
struct LegState {
  V a;
  Mask on;
  Mask after;
  Mask in_ramp;
  V steady;
};

// The buffer's thresholds and the model's constants in lanes, made once per
// buffer so that the loop reads them rather than rebuilding them.
template <class V>
struct LaneConstants {
  V snap_below;
  V snap_floor;
  V ramp_from;
  V ramp_until;
  V half;
  V one;
  V on_level;

  explicit LaneConstants(const BufferPlan& plan)
      : snap_below(plan.snap_below),
        snap_floor(kSnapFloor),
        ramp_from(plan.ramp_from),
        ramp_until(plan.ramp_until),
        half(0.5),
        one(1.0),
        on_level(kOnLevel) {}
};

// The segment's width t × m and half duty t × 0.5 come in lanes, with
// positive_width for t × m > 0.
template <class V, class Mask>
ZARN_KERNEL_INLINE auto classify_leg(const V& raw, const V& width, const V& half_duty, const Mask& positive_width,
                                     const LaneConstants<V>& k) {
  const V x = snap(raw, k.snap_below, k.snap_floor);
  const V from_centre = abs_of(x - k.half);
  const auto on = from_centre + from_centre <= width;
  const auto after = x > k.half;
  const V shifted = select(after, x, x + k.one);  // before the centre the fall anchor is the previous segment's
  const V a = select(on, x + half_duty, shifted - half_duty);
  const auto counted = on | positive_width;  // off with no width is simply 0
  const auto in_ramp = counted & (a >= k.ramp_from) & (a < k.ramp_until);
  static_assert(kOffLevel == 0);
  return LegState<V, decltype(in_ramp)>{a, on, after, in_ramp, keep_where(on, k.on_level)};
}

// The stepping test of a ramp run, from the count steps from[1 … 17] (from[i]
// the least anchor distance whose count is i - 1 or more, from[17] the ramp's
// end). With u = 2^-53, the unit roundoff: a frame's anchor distance a(n) lies
// within E of the straight line through its segment's positions, slope
// β = f × (1/44100) × N in the reals. Along f × (n × 1/44100) two roundings
// (at most 2.01 u g, g ≤ 0.05 f), the leg's cycles one (u (5/3 + g)), the
// product by N one (u N), each of the first two scaled by N; the anchor
// distance's two sums add 4u. Step i's offset from the line,
// P_i = from[i] - (i - 1) β, and a first frame's phase q = a - (s - 1) β are
// computed here within 60 u β + 8 u each. Then q in [max P + 2E, min P + β - 2E)
// puts the first frame in step s and every frame j after it in step s + j
// (s = 0 included: from[0] is -inf); the window below is that one, narrowed
// by twice the arithmetic's error and more.
struct SteppingWindow {
  double per_frame;  // β as computed
  double phase_from;
  double phase_until;

  ZARN_KERNEL_INLINE bool holds(double a, int s) const {
    const double phase = a - (static_cast<double>(s) - 1.0) * per_frame;
    return phase >= phase_from && phase < phase_until;
  }
};

inline SteppingWindow stepping_window(const BufferPlan& plan, const double* from) {
  constexpr double u = 0x1p-53;
  const double g = 0.05 * plan.f;
  const double line = plan.nd * u * (2.01 * g + (5.0 / 3 + g) + 1) + 4 * u;
  const double per_frame = plan.f * kSecondsPerFrame * plan.nd;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  for (int i = 1; i <= kRampSamples + 1; ++i) {
    const double offset = from[i] - (i - 1) * per_frame;
    lowest = std::min(lowest, offset);
    highest = std::max(highest, offset);
  }
  const double margin = 2 * (2 * line + 2 * (60 * u * per_frame + 8 * u)) + 16 * u;
  return {per_frame, highest + margin, lowest + per_frame - margin};
}

template <class V>
ZARN_KERNEL_INLINE void mix(const std::array<V, 3>& level, double gain, V& left, V& right) {
  mix_legs(level, V(gain), left, right);
}

// The kernels. Each gives exactly the reference loop's samples for the plan.
void synthesize_portable(const BufferPlan& plan, StereoFrame* frames);
// The portable kernel's legs before its mix: each leg's levels in steps of 250.
using LegSteps = std::array<std::array<std::uint8_t, kFramesPerBuffer>, 3>;
void portable_steps(const BufferPlan& plan, LegSteps& levels);
#if ZARN_HAS_AVX2_KERNEL
bool cpu_supports_avx2();  // the processor has AVX2 and the system saves its registers
void synthesize_avx2(const BufferPlan& plan, StereoFrame* frames);
void avx2_steps(const BufferPlan& plan, LegSteps& levels);  // its legs before the mix, as portable_steps
#endif
#if ZARN_HAS_SIMD128_KERNEL
void synthesize_simd128(const BufferPlan& plan, StereoFrame* frames);
#endif

}  // namespace zarn::fast_synth
