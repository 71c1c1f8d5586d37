// The fast synthesiser: the reference loop's sound, bit for bit, with less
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
//   or a with it. The two divisions remain only for the frames on a ramp,
//   where the count picks the table entry.
// - Values that stay the same through a buffer are computed once per buffer
//   (the leg start phases, the thresholds) or once per segment (t × m, t × 0.5).
// - Four frames at a time with AVX2: every lane does the same IEEE operations
//   as the scalar code, and nothing is contracted or reordered (the core is
//   built with -ffp-contract=off). The lanes compute a ramp's table entry as
//   whole-number arithmetic that a static_assert checks against the table.
// - |a| + |a| stays a sum of two equal terms, exact either way; |a| itself is
//   a cleared sign bit, and max(x, 0.002) is x > 0.002 ? x : 0.002.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "synth/monotone_search.hpp"
#include "synth/pulse_table.hpp"
#include "synth/simd_target.hpp"
#include "synth/sound_model.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {

namespace {

using namespace sound_model;

// edge_rise_table[i] as arithmetic, for lanes that cannot index a table
// cheaply: 250 per sample, 500 for the four steps from index 6 to 10. Whole
// numbers below 2^53, so every operation is exact; checked entry by entry.
constexpr double rise_level(double i) { return 250 * i + 250 * std::min(std::max(i - 6, 0.0), 4.0); }
static_assert([] {
  for (std::size_t i = 0; i < edge_rise_table.size(); ++i) {
    if (rise_level(static_cast<double>(i)) != edge_rise_table[i]) return false;
    if (rise_level(static_cast<double>(kRampSamples - i)) != edge_fall_table[i]) return false;
  }
  return true;
}());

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

// The reference's count of samples since an anchor, from the anchor distance
// a (x + t/2 when on, the shifted x - t/2 when off).
double sample_count(double a, double f, double nd) { return ((a - 0.5) * 44100) / f / nd; }

BufferPlan plan_buffer(const SynthRequest& request, double start_phase) {
  BufferPlan plan;
  plan.table = get_pulse_table(request.segments_per_cycle).data();
  plan.nd = request.segments_per_cycle;
  plan.m = request.modulation;
  plan.f = request.fundamental_hz;
  plan.gain = request.gain;
  plan.leg_start = {start_phase, start_phase + kOneThird, start_phase + kTwoThirds};
  const double f = plan.f;
  const double nd = plan.nd;
  plan.snap_below = monotone::least_where([f](double x) { return !(x / f < kSnapToZero); }, kSnapToZero * f);
  const double segments_per_sample = f * nd / 44100;  // only the estimates use it
  plan.ramp_from =
      monotone::least_where([f, nd](double a) { return sample_count(a, f, nd) > -1.0; }, 0.5 - segments_per_sample);
  plan.ramp_until = monotone::least_where([f, nd](double a) { return !(sample_count(a, f, nd) < kRampSamples); },
                                0.5 + kRampSamples * segments_per_sample);
  return plan;
}

// One segment's duty t as the legs use it.
struct Segment {
  double width;      // t × m: a leg is on while twice its distance from the centre is at most this
  double half_duty;  // t × 0.5: the anchors lie this far either side of the centre
};

Segment segment_at(const BufferPlan& plan, std::size_t s) {
  const double t = plan.table[s];
  return {t * plan.m, t * 0.5};
}

// ---- Lanes of one frame: plain doubles, the portable kernel and the AVX2 kernel's odd frames.

// floor for the values here, which are never negative: below 2^52 the
// conversion to an integer truncates, which for v ≥ 0 is floor, and converts
// back exactly; from 2^52 up every double is a whole number. Plain x86-64 has
// no floor instruction, and this avoids a library call per use.
ZARN_KERNEL_INLINE double floor_of(double v) {
  constexpr double kWholeFrom = 4503599627370496.0;  // 2^52
  return v < kWholeFrom ? static_cast<double>(static_cast<std::int64_t>(v)) : v;
}
ZARN_KERNEL_INLINE double abs_of(double v) { return std::abs(v); }
ZARN_KERNEL_INLINE double select(bool m, double a, double b) { return m ? a : b; }

// 0 below the snap threshold, at least kSnapFloor above it.
ZARN_KERNEL_INLINE double snap(double raw, double snap_below, double snap_floor) {
  if (raw < snap_below) return 0;
  return raw > snap_floor ? raw : snap_floor;
}

ZARN_KERNEL_INLINE double keep_where(bool m, double v) { return m ? v : 0.0; }

ZARN_KERNEL_INLINE double ramp_levels(double a, bool on, const BufferPlan& plan) {
  // The caller found c in (-1, 16), so the index is 0 … 15.
  const int k = static_cast<int>(sample_count(a, plan.f, plan.nd));
  return (on ? edge_rise_table : edge_fall_table)[static_cast<std::size_t>(k)];
}

// ---- The model, written once for every lane width V.

// Position x within the segment of one leg, and the segment number, at the
// frames whose time base is g.
template <class V>
ZARN_KERNEL_INLINE V segment_position(double leg_start, const V& g, double nd, V& segment) {
  const V cycles = V(leg_start) + g;
  const V y = (cycles - floor_of(cycles)) * V(nd);  // fmod(cycles, 1) × N
  segment = floor_of(y);
  return y - segment;
}

// Where a leg stands at its raw position x, given its segment's duty: on or
// off, the anchor distance a its count is measured with, whether that count
// is on a ramp (in (-1, 16)), and the steady level it has otherwise.
template <class V, class Mask>
struct LegState {
  V a;
  Mask on;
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
  const V shifted = select(x > k.half, x, x + k.one);  // before the centre the fall anchor is the previous segment's
  const V a = select(on, x + half_duty, shifted - half_duty);
  const auto counted = on | positive_width;  // off with no width is simply 0
  const auto in_ramp = counted & (a >= k.ramp_from) & (a < k.ramp_until);
  static_assert(kOffLevel == 0);
  return LegState<V, decltype(in_ramp)>{a, on, in_ramp, keep_where(on, k.on_level)};
}

ZARN_KERNEL_INLINE double leg_level(double raw, const Segment& seg, const BufferPlan& plan) {
  const auto state = classify_leg(raw, seg.width, seg.half_duty, seg.width > 0, LaneConstants<double>(plan));
  return state.in_ramp ? ramp_levels(state.a, state.on, plan) : state.steady;
}

template <class V>
ZARN_KERNEL_INLINE void mix(const std::array<V, 3>& level, double gain, V& left, V& right) {
  left = ((level[1] + level[0] * V(1.5)) + level[2] * V(0.5)) * V(gain);
  right = ((level[1] + V(0.5) * level[0]) + level[2] * V(1.5)) * V(gain);
}

// Toward zero through a 64-bit integer, keeping the low 16 bits.
std::int16_t to_sample(double v) { return static_cast<std::int16_t>(static_cast<std::int64_t>(v)); }

ZARN_KERNEL_INLINE double leg_level_at(const BufferPlan& plan, int leg, double g) {
  double segment;
  const double x = segment_position(plan.leg_start[static_cast<std::size_t>(leg)], g, plan.nd, segment);
  return leg_level(x, segment_at(plan, static_cast<std::size_t>(segment)), plan);
}

ZARN_KERNEL_INLINE void synthesize_frames(const BufferPlan& plan, StereoFrame* frames, int begin, int end) {
  for (int n = begin; n < end; ++n) {
    const double g = plan.f * (n * kSecondsPerFrame);
    const std::array<double, 3> level{leg_level_at(plan, 0, g), leg_level_at(plan, 1, g), leg_level_at(plan, 2, g)};
    double left;
    double right;
    mix(level, plan.gain, left, right);
    frames[n] = {to_sample(left), to_sample(right)};
  }
}

void synthesize_portable(const BufferPlan& plan, StereoFrame* frames) {
  synthesize_frames(plan, frames, 0, kFramesPerBuffer);
}

#if ZARN_HAS_AVX2_KERNEL

// ---- Four frames as lanes of AVX2 registers.

struct Mask4 {
  __m256d v;
};

struct Doubles4 {
  __m256d v;
  Doubles4() = default;
  ZARN_TARGET_AVX2 explicit Doubles4(__m256d lanes) : v(lanes) {}
  ZARN_TARGET_AVX2 explicit Doubles4(double all) : v(_mm256_set1_pd(all)) {}
};

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 operator+(Doubles4 a, Doubles4 b) {
  return Doubles4(_mm256_add_pd(a.v, b.v));
}
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 operator-(Doubles4 a, Doubles4 b) {
  return Doubles4(_mm256_sub_pd(a.v, b.v));
}
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 operator*(Doubles4 a, Doubles4 b) {
  return Doubles4(_mm256_mul_pd(a.v, b.v));
}
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Mask4 operator<(Doubles4 a, Doubles4 b) {
  return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)};
}
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Mask4 operator<=(Doubles4 a, Doubles4 b) {
  return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)};
}
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Mask4 operator>(Doubles4 a, Doubles4 b) {
  return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)};
}
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Mask4 operator>=(Doubles4 a, Doubles4 b) {
  return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)};
}
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Mask4 operator&(Mask4 a, Mask4 b) { return {_mm256_and_pd(a.v, b.v)}; }
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Mask4 operator|(Mask4 a, Mask4 b) { return {_mm256_or_pd(a.v, b.v)}; }
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 select(Mask4 m, Doubles4 a, Doubles4 b) {
  return Doubles4(_mm256_blendv_pd(b.v, a.v, m.v));
}
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 floor_of(Doubles4 a) { return Doubles4(_mm256_floor_pd(a.v)); }
// Clearing the sign bit is |a| exactly.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 abs_of(Doubles4 a) {
  return Doubles4(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v));
}

// max(raw, kSnapFloor) is raw > kSnapFloor ? raw : kSnapFloor, and clearing
// every bit gives +0.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 snap(Doubles4 raw, Doubles4 snap_below, Doubles4 snap_floor) {
  const __m256d below = _mm256_cmp_pd(raw.v, snap_below.v, _CMP_LT_OQ);
  return Doubles4(_mm256_andnot_pd(below, _mm256_max_pd(raw.v, snap_floor.v)));
}

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 keep_where(Mask4 m, Doubles4 v) {
  return Doubles4(_mm256_and_pd(m.v, v.v));
}

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 ramp_levels(Doubles4 a, Mask4 on, const BufferPlan& plan) {
  // The count of every lane, with the two divisions in the reference's order;
  // the caller keeps only the lanes on a ramp (c in (-1, 16)).
  const __m256d c = _mm256_div_pd(
      _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(a.v, _mm256_set1_pd(0.5)), _mm256_set1_pd(44100)),
                    _mm256_set1_pd(plan.f)),
      _mm256_set1_pd(plan.nd));
  const __m256d k = _mm256_round_pd(c, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  // The fall table is the rise table read backwards.
  const __m256d i = _mm256_blendv_pd(_mm256_sub_pd(_mm256_set1_pd(kRampSamples), k), k, on.v);
  const __m256d step = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(i, _mm256_set1_pd(6)), _mm256_setzero_pd()),
                                     _mm256_set1_pd(4));
  return Doubles4(
      _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(250), i), _mm256_mul_pd(_mm256_set1_pd(250), step)));
}

// Four frames {left, right}: the low 16 bits of each sample's truncation.
// The truncation to 32 bits equals the one through 64 bits, as check_request
// keeps every sample within ±32767.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void store_frames(Doubles4 left, Doubles4 right, StereoFrame* out) {
  const __m128i l = _mm256_cvttpd_epi32(left.v);
  const __m128i r = _mm256_cvttpd_epi32(right.v);
  const __m128i words = _mm_or_si128(_mm_and_si128(l, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(r, 16));
  static_assert(sizeof(StereoFrame) == 4 && offsetof(StereoFrame, left) == 0, "little-endian {left, right}");
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
}

constexpr int kLanes = 4;
constexpr int kGroups = kFramesPerBuffer / kLanes;  // 551 groups of four; the last frame goes alone
constexpr int kGroupedFrames = kGroups * kLanes;

// One leg through the buffer, in two passes so that neither waits on the
// other: the first finds every group's steady levels and notes the groups
// with a lane on a ramp; the second divides for those groups only.
struct LegPass {
  alignas(32) std::array<double, kGroupedFrames> level;
  // By group: the anchor distances, and one bit per lane for on and for on a ramp.
  alignas(32) std::array<double, kGroupedFrames> ramp_a;
  std::array<std::uint8_t, kGroups> ramp_on;
  std::array<std::uint8_t, kGroups> ramp_lanes;
  std::array<int, kGroups> ramp_group;  // the groups with a lane on a ramp, in order
  int ramp_groups = 0;
};

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 time_base(const BufferPlan& plan, int group) {
  const Doubles4 n = Doubles4(static_cast<double>(group * kLanes)) + Doubles4(_mm256_setr_pd(0, 1, 2, 3));
  return Doubles4(plan.f) * (n * Doubles4(kSecondsPerFrame));
}

// The segments a leg's last group lay in, and their duties as the lanes use them.
struct SegmentLanes {
  Doubles4 segment;
  Doubles4 width;
  Doubles4 half_duty;
  Mask4 positive_width;
};

// The steady levels of one leg at one group of frames, noting the group for
// ramp_pass when a lane is on a ramp.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void steady_group(const BufferPlan& plan, const LaneConstants<Doubles4>& k,
                                                      int leg, int group, Doubles4 g, SegmentLanes& current,
                                                      LegPass& pass, int& noted) {
  double* const level = pass.level.data() + group * kLanes;
  Doubles4 segment;
  const Doubles4 x = segment_position(plan.leg_start[static_cast<std::size_t>(leg)], g, plan.nd, segment);
  if (_mm256_movemask_pd(_mm256_cmp_pd(segment.v, current.segment.v, _CMP_EQ_OQ)) != 0xF) {
    // A new segment, or a group across a boundary: each lane's duty, kept
    // while the following groups stay in the same segments.
    const __m128i s = _mm256_cvttpd_epi32(segment.v);
    const __m256d t = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), plan.table, s,
                                               _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), sizeof(double));
    const Doubles4 width = Doubles4(t) * Doubles4(plan.m);
    current = {segment, width, Doubles4(t) * Doubles4(0.5), width > Doubles4(0.0)};
  }
  const auto state = classify_leg(x, current.width, current.half_duty, current.positive_width, k);
  _mm256_store_pd(level, state.steady.v);
  // What the ramp pass needs is kept at the group's own place; only the list
  // of groups to visit grows, without a branch.
  const auto at = static_cast<std::size_t>(group);
  const int lanes = _mm256_movemask_pd(state.in_ramp.v);
  _mm256_store_pd(pass.ramp_a.data() + at * kLanes, state.a.v);
  pass.ramp_on[at] = static_cast<std::uint8_t>(_mm256_movemask_pd(state.on.v));
  pass.ramp_lanes[at] = static_cast<std::uint8_t>(lanes);
  pass.ramp_group[static_cast<std::size_t>(noted)] = group;
  noted += lanes != 0 ? 1 : 0;
}

// The three legs side by side, so that the processor overlaps their work.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void steady_pass(const BufferPlan& plan, std::array<LegPass, 3>& legs) {
  std::array<int, 3> noted{};
  const SegmentLanes none{Doubles4(-1.0), Doubles4(0.0), Doubles4(0.0), Mask4{_mm256_setzero_pd()}};
  std::array<SegmentLanes, 3> current{none, none, none};
  const LaneConstants<Doubles4> k(plan);
  for (int group = 0; group < kGroups; ++group) {
    const Doubles4 g = time_base(plan, group);
    steady_group(plan, k, 0, group, g, current[0], legs[0], noted[0]);
    steady_group(plan, k, 1, group, g, current[1], legs[1], noted[1]);
    steady_group(plan, k, 2, group, g, current[2], legs[2], noted[2]);
  }
  for (std::size_t leg = 0; leg < legs.size(); ++leg) legs[leg].ramp_groups = noted[leg];
}

// The lane mask for four bits, lane i from bit i.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Mask4 mask_of_bits(int bits) {
  const __m256i lane_bit = _mm256_setr_epi64x(1, 2, 4, 8);
  return {_mm256_castsi256_pd(
      _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(bits), lane_bit), lane_bit))};
}

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void ramp_pass(const BufferPlan& plan, LegPass& pass) {
  for (int i = 0; i < pass.ramp_groups; ++i) {
    const auto at = static_cast<std::size_t>(pass.ramp_group[static_cast<std::size_t>(i)]);
    const Mask4 in_ramp = mask_of_bits(pass.ramp_lanes[at]);
    const Doubles4 ramp =
        ramp_levels(Doubles4(_mm256_load_pd(pass.ramp_a.data() + at * kLanes)), mask_of_bits(pass.ramp_on[at]), plan);
    double* const level = pass.level.data() + at * kLanes;
    _mm256_store_pd(level, select(in_ramp, ramp, Doubles4(_mm256_load_pd(level))).v);
  }
}

ZARN_TARGET_AVX2 ZARN_FLATTEN void synthesize_avx2(const BufferPlan& plan, StereoFrame* frames) {
  std::array<LegPass, 3> legs;  // about 116 KB on the stack
  steady_pass(plan, legs);
  for (LegPass& pass : legs) ramp_pass(plan, pass);
  for (int group = 0; group < kGroups; ++group) {
    const int first = group * kLanes;
    const std::array<Doubles4, 3> level{Doubles4(_mm256_load_pd(legs[0].level.data() + first)),
                                        Doubles4(_mm256_load_pd(legs[1].level.data() + first)),
                                        Doubles4(_mm256_load_pd(legs[2].level.data() + first))};
    Doubles4 left;
    Doubles4 right;
    mix(level, plan.gain, left, right);
    store_frames(left, right, frames + first);
  }
  synthesize_frames(plan, frames, kGroupedFrames, kFramesPerBuffer);
}

#endif

}  // namespace

bool synth_kernel_available(SynthKernel kernel) {
  switch (kernel) {
    case SynthKernel::kPortable:
      return true;
    case SynthKernel::kAvx2:
#if ZARN_HAS_AVX2_KERNEL
      return cpu_supports_avx2();
#else
      return false;
#endif
  }
  return false;
}

double synthesize_buffer_with([[maybe_unused]] SynthKernel kernel, BufferFrames frames,
                              const SynthRequest& request, double start_phase) {
  check_request(request, start_phase);
  const BufferPlan plan = plan_buffer(request, start_phase);
#if ZARN_HAS_AVX2_KERNEL
  if (kernel == SynthKernel::kAvx2) {
    synthesize_avx2(plan, frames.data());
    return next_phase(start_phase, plan.f);
  }
#endif
  synthesize_portable(plan, frames.data());
  return next_phase(start_phase, plan.f);
}

double synthesize_buffer(BufferFrames frames, const SynthRequest& request, double start_phase) {
  static const SynthKernel fastest =
      synth_kernel_available(SynthKernel::kAvx2) ? SynthKernel::kAvx2 : SynthKernel::kPortable;
  return synthesize_buffer_with(fastest, frames, request, start_phase);
}

}  // namespace zarn
