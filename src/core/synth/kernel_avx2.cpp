// The AVX2 kernel, which the build compiles on x86-64 only and the
// synthesiser calls only after a run-time check of the processor. On top of
// the rewrites of fast_kernel.hpp:
//
// - Four frames at a time: every lane does the same IEEE operations
//   as the scalar code, and nothing is contracted or reordered (the core is
//   built with -ffp-contract=off). The lanes compute a ramp's table entry as
//   whole-number arithmetic that a static_assert checks against the table.
// - It computes frames only where a leg's level can change. Within
//   one segment a leg's position only grows with the frame number, so its
//   state (on or off, which side of the centre, before, on or past a ramp)
//   changes a few times a segment. A straight line through the positions
//   proposes where; each run between two proposed cuts is then checked with
//   the exact arithmetic at its first and last frame (check_runs says why
//   that covers every frame between). A checked run is steady, filled with
//   its level, or on one ramp, where only the count is computed; a run that
//   fails the check is computed frame by frame as before. The line only ever
//   decides how much work is done, never a sample.
#if !defined(__x86_64__) && !defined(_M_X64)
#error "the AVX2 kernel is for x86-64"
#endif

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "synth/fast_kernel.hpp"
#include "synth/monotone_search.hpp"

// The release build targets plain x86-64, so the entry point
// is compiled for AVX2 and everything it calls is inlined into it; the
// helpers shared with the portable kernel are compiled once per instruction set.
#define ZARN_TARGET_AVX2 __attribute__((target("avx2")))
#define ZARN_FLATTEN __attribute__((flatten))

namespace zarn::fast_synth {

namespace {

constexpr int kLanes = 4;
constexpr int kGroups = kFramesPerBuffer / kLanes;  // 551 whole groups of four, then one frame in a last group
constexpr int kGroupedFrames = kGroups * kLanes;
constexpr int kPaddedFrames = kGroupedFrames + kLanes;  // room for groups of four that run past the buffer's end
// A leg whose segments are shorter than this gains nothing from runs: it goes
// through the frames four at a time.
constexpr double kShortestRunSegment = 8;  // frames
constexpr int kHighestGuess = 20;  // a guessed count step is at most this, so four lanes read within the room
constexpr int kLongestWalk = 64;   // doubles a count step's search walks; the estimate is a few off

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
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 operator/(Doubles4 a, Doubles4 b) {
  return Doubles4(_mm256_div_pd(a.v, b.v));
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
  const __m256d c = ramp_count(a, Doubles4(plan.f), Doubles4(plan.nd)).v;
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

// Levels are whole numbers up to 5000: a float holds each exactly, and
// converting it back to a double gives the same value for the mix, in half
// the memory (the three legs' 26 KB stay in the first-level cache).
using LegLevels = std::array<float, kPaddedFrames>;

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 time_base(const BufferPlan& plan, int first) {
  const Doubles4 n = Doubles4(static_cast<double>(first)) + Doubles4(_mm256_setr_pd(0, 1, 2, 3));
  return Doubles4(plan.f) * (n * Doubles4(kSecondsPerFrame));
}

// Where a ramp's count reaches each whole number, found once per buffer with
// the reference's own count: from[i] is the least anchor distance whose count
// is i - 1 or more (i = 1 … 17), from[0] is -inf and the rest +inf. On a ramp
// (count in (-1, 16)) the count's floor is i - 1 exactly when
// from[i] <= a < from[i + 1], two comparisons instead of two divisions; the
// table entry is that of the count toward zero, entry 0 for i = 0 and 1.
struct CountSteps {
  static constexpr std::size_t kRoom = kHighestGuess + kLanes + 1;
  std::array<double, kRoom> from;
  double samples_per_distance;  // 44100 / f / N, only for guessing

  ZARN_TARGET_AVX2 explicit CountSteps(const BufferPlan& plan) : samples_per_distance(44100 / plan.f / plan.nd) {
    from.fill(monotone::kInfinity);
    from[0] = -monotone::kInfinity;
    for (int first = 0; first < kRampSamples; first += kLanes) find_four(plan, first);
    from[kRampSamples + 1] = plan.ramp_until;
  }

 private:
  // Lanes where !(count < counts), the count as the reference computes it.
  ZARN_TARGET_AVX2 static ZARN_KERNEL_INLINE __m256d reached(const BufferPlan& plan, __m256d a, __m256d counts) {
    const __m256d c = ramp_count(Doubles4(a), Doubles4(plan.f), Doubles4(plan.nd)).v;
    return _mm256_cmp_pd(c, counts, _CMP_NLT_UQ);
  }

  // The steps for counts first … first + 3 side by side: from the estimate,
  // one double at a time down or up until the count reaches the whole number
  // there and not one double below, as the count is monotone in a. The
  // anchor distances are positive, so their next double is the next integer
  // of their bits. A walk that takes too long is left to least_where.
  ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void find_four(const BufferPlan& plan, int first) {
    const __m256d counts = _mm256_add_pd(_mm256_set1_pd(first), _mm256_setr_pd(0, 1, 2, 3));
    const __m256i one = _mm256_set1_epi64x(1);
    __m256d a = _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_div_pd(counts, _mm256_set1_pd(samples_per_distance)));
    for (int step = 0; step < kLongestWalk; ++step) {
      const __m256d below = _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_castpd_si256(a), one));
      const __m256d here = reached(plan, a, counts);
      const __m256d there = reached(plan, below, counts);
      if (_mm256_movemask_pd(_mm256_andnot_pd(there, here)) == 0xF) {
        _mm256_storeu_pd(from.data() + first + 1, a);
        return;
      }
      const __m256d above = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(a), one));
      a = _mm256_blendv_pd(_mm256_blendv_pd(above, a, here), below, there);
    }
    const double f = plan.f;
    const double nd = plan.nd;
    for (int c = first; c < first + kLanes; ++c) {
      from[static_cast<std::size_t>(c + 1)] = monotone::least_where(
          [f, nd, c](double d) { return !(ramp_count(d, f, nd) < c); }, 0.5 + c / samples_per_distance);
    }
  }
};

// The edge tables by count step: entry 0 twice (counts in (-1, 0) and
// [0, 1)), then the rest, with room to read four entries from any guess; past
// the last step the values are never kept.
template <const EdgeTable& table>
constexpr std::array<double, CountSteps::kRoom> padded_edge = [] {
  std::array<double, CountSteps::kRoom> padded{};
  padded[0] = table[0];
  for (std::size_t i = 0; i < table.size(); ++i) padded[i + 1] = table[i];
  return padded;
}();

// Stores the lanes of a group that lie before end, so that a run writes only
// its own frames (a blend rather than a masked store, which is slow here).
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void store_before(float* level, int n, int end, Doubles4 v) {
  const __m128i lanes = _mm_cmpgt_epi32(_mm_set1_epi32(end - n), _mm_setr_epi32(0, 1, 2, 3));
  _mm_storeu_ps(level + n, _mm_blendv_ps(_mm_loadu_ps(level + n), _mm256_cvtpd_ps(v.v), _mm_castsi128_ps(lanes)));
}

// Every frame of [begin, end) the whole way: the segment's duty gathered per
// lane, the leg classified, the ramp lanes divided.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void classify_frames(const BufferPlan& plan, const LaneConstants<Doubles4>& k,
                                                         double leg_start, int begin, int end, float* level) {
  for (int n = begin; n < end; n += kLanes) {
    const auto at = segment_position(leg_start, time_base(plan, n), plan.nd);
    const __m256d t = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), plan.table, _mm256_cvttpd_epi32(at.segment.v),
                                               _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), sizeof(double));
    const Doubles4 width = Doubles4(t) * Doubles4(plan.m);
    const auto state = classify_leg(at.x, width, Doubles4(t) * Doubles4(0.5), width > Doubles4(0.0), k);
    Doubles4 out = state.steady;
    if (_mm256_movemask_pd(state.in_ramp.v) != 0) out = select(state.in_ramp, ramp_levels(state.a, state.on, plan), out);
    store_before(level, n, end, out);
  }
}

// A leg's buffer cut into runs where the straight line of its position says
// that its state changes. The line only proposes the cuts: each run is then
// checked at its two ends with the exact arithmetic.
struct LegRuns {
  // What the check found, as bits.
  static constexpr std::uint8_t kChecked = 1;  // the whole run shares one state
  static constexpr std::uint8_t kOnRamp = 2;
  static constexpr std::uint8_t kOn = 4;
  static constexpr std::uint8_t kAfterCentre = 8;

  static constexpr std::size_t kRoom = kFramesPerBuffer + 3;  // every frame a run, the end and what a pair reads past it
  std::array<int, kRoom> start;
  std::array<int, kRoom> segment;  // the segment each run lies in as predicted, numbered from the buffer's first
  std::array<std::uint8_t, kRoom> found;
  // Per predicted segment: cycle × N + segment number, and its duty as the legs use it.
  // At most 2205 / 8 segments a buffer, one more at either end and the spare one the proposal looks at.
  static constexpr std::size_t kSegmentRoom = kFramesPerBuffer / static_cast<int>(kShortestRunSegment) + 8;
  std::array<double, kSegmentRoom> segment_key;
  std::array<double, kSegmentRoom> width;
  std::array<double, kSegmentRoom> half_duty;
  // The runs steadily on, those on a ramp and those left unchecked, in order.
  std::array<int, kRoom> steady_on_runs;
  std::array<int, kRoom> ramp_runs;
  std::array<int, kRoom> unchecked_runs;
  int count;
};

// Proposes the runs of one leg from the position's straight line: per
// segment its start, the switching points 0.5 ∓ t·m/2, and where the anchor
// distances enter and leave the ramp (only the ones that can lie in their
// own region: a fall ramp running on from the previous segment, the rise, the
// fall). False when the segments are too short for runs to pay.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE bool propose_runs(const BufferPlan& plan, double leg_start, LegRuns& runs) {
  const double per_frame = plan.f * plan.nd * kSecondsPerFrame;  // segments a frame, only for the estimates
  if (!(per_frame * kShortestRunSegment <= 1)) return false;
  const double frames_per_segment = 1 / per_frame;
  const double first_position = leg_start * plan.nd;
  const auto segments = static_cast<std::int64_t>(plan.nd);
  const auto first = static_cast<std::int64_t>(first_position);
  // One segment more than the line needs; the cuts past the buffer are dropped.
  const auto past_last = static_cast<std::int64_t>(first_position + kFramesPerBuffer * per_frame) + 2;
  int count = 1;
  int last = 0;
  runs.start[0] = 0;
  runs.segment[0] = 0;
  std::size_t numbered = 0;
  for (std::int64_t j = first, s = first % segments; j < past_last; ++j, s = s + 1 == segments ? 0 : s + 1, ++numbered) {
    const double t = plan.table[static_cast<std::size_t>(s)];
    const double width = t * plan.m;
    const double half_duty = t * 0.5;
    runs.segment_key[numbered] = static_cast<double>(j);
    runs.width[numbered] = width;
    runs.half_duty[numbered] = half_duty;
    const double on_from = 0.5 - width * 0.5;
    const double on_until = 0.5 + width * 0.5;
    // In order when each lies in its own region (before the pulse, on, after it); one that does not is
    // dropped or merges two runs, which the check then leaves to the frame-by-frame path.
    const std::array<double, 7> cuts{0,
                                     std::min(plan.ramp_until - 1 + half_duty, on_from),
                                     on_from,
                                     std::min(plan.ramp_until - half_duty, on_until),
                                     on_until,
                                     std::min(plan.ramp_from + half_duty, 1.0),
                                     std::min(plan.ramp_until + half_duty, 1.0)};
    const double segment_start = (static_cast<double>(j) - first_position) * frames_per_segment;
    std::array<int, cuts.size()> frame;
    for (std::size_t c = 0; c < cuts.size(); ++c) {
      frame[c] = static_cast<int>(std::min(std::max(std::ceil(segment_start + cuts[c] * frames_per_segment), 0.0),
                                           static_cast<double>(kFramesPerBuffer)));
    }
    // A segment that starts where the last run does takes that run over.
    if (frame[0] <= last) runs.segment[static_cast<std::size_t>(count) - 1] = static_cast<int>(numbered);
    for (const int at : frame) {
      // A cut at or before the last run's start is dropped.
      const bool later = at > last;
      runs.start[static_cast<std::size_t>(count)] = at;
      runs.segment[static_cast<std::size_t>(count)] = static_cast<int>(numbered);
      count += later ? 1 : 0;
      last = later ? at : last;
    }
  }
  if (last == kFramesPerBuffer) --count;  // a run from the buffer's end is the end
  runs.count = count;
  for (std::size_t i = 0; i < 3; ++i) {
    runs.start[static_cast<std::size_t>(count) + i] = kFramesPerBuffer;
    runs.segment[static_cast<std::size_t>(count) + i] = 0;
  }
  return true;
}

// The values of the segments of runs i and i + 1 spread over the lanes of their two ends.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 pair_lanes(const double* values, const int* segment) {
  const __m128d two = _mm_loadh_pd(_mm_load_sd(values + segment[0]), values + segment[1]);
  return Doubles4(_mm256_permute4x64_pd(_mm256_castpd128_pd256(two), _MM_SHUFFLE(1, 1, 0, 0)));
}

// For a lane mask with the first and last frame of run i in lanes 0 and 1
// and of run i + 1 in lanes 2 and 3: bits 0 and 2 set where the ends differ.
constexpr int ends_differ(int lanes) { return (lanes ^ (lanes >> 1)) & 0b0101; }

// Checks each run at its first and last frame. Within one segment the
// position only grows with the frame, and with it the snapped position; a leg
// is on over one interval of it around 0.5; with on/off and the side of the
// centre fixed, the anchor distance only grows too. So when both ends lie in
// the predicted segment, agree on on/off, on the side of the centre (off) and
// on where the anchor distance stands against the ramp's two ends, every frame
// between agrees as well: the level is steady (5000 on, 0 off) or every frame
// is on the same ramp.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void check_runs(const BufferPlan& plan, const LaneConstants<Doubles4>& k,
                                                    double leg_start, LegRuns& runs) {
  for (int i = 0; i < runs.count; i += 2) {
    const auto at = static_cast<std::size_t>(i);
    // First and last frames: start[i], start[i + 1] - 1, start[i + 1], start[i + 2] - 1.
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs.start.data() + at));
    const __m128i ends = _mm_sub_epi32(_mm_shuffle_epi32(starts, _MM_SHUFFLE(2, 1, 1, 0)), _mm_setr_epi32(0, 1, 0, 1));
    const Doubles4 n(_mm256_cvtepi32_pd(ends));
    const auto position = segment_position(leg_start, Doubles4(plan.f) * (n * Doubles4(kSecondsPerFrame)), plan.nd);
    const int* segment = runs.segment.data() + at;
    const Doubles4 width = pair_lanes(runs.width.data(), segment);
    const auto state =
        classify_leg(position.x, width, pair_lanes(runs.half_duty.data(), segment), width > Doubles4(0.0), k);
    // Whole numbers far below 2^53: the key is exact.
    const Doubles4 key = position.cycle * Doubles4(plan.nd) + position.segment;
    const int predicted = _mm256_movemask_pd(_mm256_cmp_pd(key.v, pair_lanes(runs.segment_key.data(), segment).v, _CMP_EQ_OQ));
    const int on = _mm256_movemask_pd(state.on.v);
    const int after = _mm256_movemask_pd(state.after.v);
    const int started = _mm256_movemask_pd((state.a >= k.ramp_from).v);
    const int unfinished = _mm256_movemask_pd((state.a < k.ramp_until).v);
    const int ramp = _mm256_movemask_pd(state.in_ramp.v);
    const int checked = predicted & (predicted >> 1) & ~(ends_differ(on) | ends_differ(started) |
                                                         ends_differ(unfinished) | (ends_differ(after) & ~on));
    for (int pair = 0; pair < 2; ++pair) {
      const int shift = 2 * pair;
      runs.found[at + static_cast<std::size_t>(pair)] = static_cast<std::uint8_t>(
          ((checked >> shift) & 1) * LegRuns::kChecked | ((ramp >> shift) & 1) * LegRuns::kOnRamp |
          ((on >> shift) & 1) * LegRuns::kOn | ((after >> shift) & 1) * LegRuns::kAfterCentre);
    }
  }
}

// The frames of a run known to lie on one ramp: only the position and the
// count. The anchor distance is the reference's x + t/2 when on, (x + 1) - t/2
// before the centre and x - t/2 after it, written as (x + shift) + offset:
// adding 0 to x ≥ 0 changes nothing, and adding -t/2 is subtracting t/2.
// Along a ramp the count grows by about one a frame, so the entry of each lane
// is guessed from the first frame's and checked against the count steps; a
// group with a lane that fails the check divides as the reference does.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void ramp_frames(const BufferPlan& plan, const LaneConstants<Doubles4>& k,
                                                     const CountSteps& steps, double leg_start, int begin, int end,
                                                     Mask4 on, const double* entries, double shift, double offset,
                                                     float* level) {
  int first_guess = 0;
  for (int n = begin; n < end; n += kLanes) {
    const auto at = segment_position(leg_start, time_base(plan, n), plan.nd);
    const Doubles4 a = (snap(at.x, k.snap_below, k.snap_floor) + Doubles4(shift)) + Doubles4(offset);
    if (n == begin) {
      const double guess = (_mm256_cvtsd_f64(a.v) - 0.5) * steps.samples_per_distance + 1;  // the step
      first_guess = guess > 0 ? static_cast<int>(std::min(guess, static_cast<double>(kRampSamples + 1))) : 0;
    }
    const auto guess = static_cast<std::size_t>(std::min(first_guess + (n - begin), kHighestGuess));
    const Doubles4 low(_mm256_loadu_pd(steps.from.data() + guess));
    const Doubles4 high(_mm256_loadu_pd(steps.from.data() + guess + 1));
    const int past_end = (0xF << std::min(end - n, kLanes)) & 0xF;
    const bool guessed = (_mm256_movemask_pd(((a >= low) & (a < high)).v) | past_end) == 0xF;
    store_before(level, n, end, guessed ? Doubles4(_mm256_loadu_pd(entries + guess)) : ramp_levels(a, on, plan));
  }
}

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void fill_frames(int begin, int end, double value, float* level) {
  const Doubles4 lanes(value);
  const __m128 four = _mm_set1_ps(static_cast<float>(value));
  int n = begin;
  for (; n + kLanes <= end; n += kLanes) _mm_storeu_ps(level + n, four);
  if (n < end) store_before(level, n, end, lanes);
}

// The whole leg off first, then the runs steadily on, on a ramp or left
// unchecked over it, each kind gathered into a list so that their loops run
// back to back.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void leg_levels(const BufferPlan& plan, const LaneConstants<Doubles4>& k,
                                                    const CountSteps& steps, double leg_start, LegRuns& runs,
                                                    float* level) {
  if (!propose_runs(plan, leg_start, runs)) {
    classify_frames(plan, k, leg_start, 0, kFramesPerBuffer, level);
    return;
  }
  check_runs(plan, k, leg_start, runs);
  int steady_on = 0;
  int ramps = 0;
  int unchecked = 0;
  constexpr std::uint8_t kSteadyOn = LegRuns::kChecked | LegRuns::kOn;
  constexpr std::uint8_t kRamp = LegRuns::kChecked | LegRuns::kOnRamp;
  for (int i = 0; i < runs.count; ++i) {
    const std::uint8_t found = runs.found[static_cast<std::size_t>(i)];
    runs.steady_on_runs[static_cast<std::size_t>(steady_on)] = i;
    steady_on += (found & (LegRuns::kOnRamp | kSteadyOn)) == kSteadyOn ? 1 : 0;
    runs.ramp_runs[static_cast<std::size_t>(ramps)] = i;
    ramps += (found & kRamp) == kRamp ? 1 : 0;
    runs.unchecked_runs[static_cast<std::size_t>(unchecked)] = i;
    unchecked += (found & LegRuns::kChecked) == 0 ? 1 : 0;
  }
  fill_frames(0, kFramesPerBuffer, kOffLevel, level);
  for (int r = 0; r < steady_on; ++r) {
    const auto at = static_cast<std::size_t>(runs.steady_on_runs[static_cast<std::size_t>(r)]);
    fill_frames(runs.start[at], runs.start[at + 1], kOnLevel, level);
  }
  const Mask4 rising{_mm256_castsi256_pd(_mm256_set1_epi64x(-1))};
  const Mask4 falling{_mm256_setzero_pd()};
  for (int r = 0; r < ramps; ++r) {
    const auto at = static_cast<std::size_t>(runs.ramp_runs[static_cast<std::size_t>(r)]);
    const std::uint8_t found = runs.found[at];
    const double half_duty = runs.half_duty[static_cast<std::size_t>(runs.segment[at])];
    const bool on = (found & LegRuns::kOn) != 0;
    const double shift = on || (found & LegRuns::kAfterCentre) != 0 ? 0 : 1;
    ramp_frames(plan, k, steps, leg_start, runs.start[at], runs.start[at + 1], on ? rising : falling,
                on ? padded_edge<edge_rise_table>.data() : padded_edge<edge_fall_table>.data(), shift,
                on ? half_duty : -half_duty, level);
  }
  for (int u = 0; u < unchecked; ++u) {
    const auto at = static_cast<std::size_t>(runs.unchecked_runs[static_cast<std::size_t>(u)]);
    classify_frames(plan, k, leg_start, runs.start[at], runs.start[at + 1], level);
  }
}


}  // namespace

ZARN_TARGET_AVX2 ZARN_FLATTEN void synthesize_avx2(const BufferPlan& plan, StereoFrame* frames) {
  alignas(64) std::array<LegLevels, 3> levels;  // about 26 KB on the stack, the runs twice as much
  LegRuns runs;
  const LaneConstants<Doubles4> k(plan);
  const CountSteps steps(plan);
  for (std::size_t leg = 0; leg < levels.size(); ++leg) {
    std::fill(levels[leg].begin() + kFramesPerBuffer, levels[leg].end(), 0.0F);  // the last group's spare lanes
    leg_levels(plan, k, steps, plan.leg_start[leg], runs, levels[leg].data());
  }
  std::array<StereoFrame, kLanes> tail;
  for (int group = 0; group <= kGroups; ++group) {
    const int first = group * kLanes;
    const std::array<Doubles4, 3> level{Doubles4(_mm256_cvtps_pd(_mm_loadu_ps(levels[0].data() + first))),
                                        Doubles4(_mm256_cvtps_pd(_mm_loadu_ps(levels[1].data() + first))),
                                        Doubles4(_mm256_cvtps_pd(_mm_loadu_ps(levels[2].data() + first)))};
    Doubles4 left;
    Doubles4 right;
    mix(level, plan.gain, left, right);
    store_frames(left, right, group < kGroups ? frames + first : tail.data());
  }
  std::copy(tail.begin(), tail.begin() + (kFramesPerBuffer - kGroupedFrames), frames + kGroupedFrames);
}

bool cpu_supports_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace zarn::fast_synth
