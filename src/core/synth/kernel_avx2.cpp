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
//   its level, or starts on a ramp and may run on past its end; a run that
//   fails the check is computed frame by frame as before. The line only ever
//   decides how much work is done, never a sample.
// - On a ramp the count grows by one a frame. When the ramp run's first
//   frame lies farther from its count step's ends than the error bound of
//   the arithmetic that places the frames (fast_kernel.hpp's stepping_window), every
//   frame after it lies in the next step and the run is the table's entries
//   from that step on, then steady past the ramp; otherwise each frame's
//   count is compared with the steps, or divided as the reference does.
// - Levels are bytes in steps of 250 (level_steps.hpp). A sample then
//   depends only on 3U + 2V + W (left) or U + 2V + 3W (right), 0 … 120: the
//   mix looks each up in a table of the reference's own samples for those
//   121 sums, made once per buffer (MixTable).
#if !defined(__x86_64__) && !defined(_M_X64)
#error "the AVX2 kernel is for x86-64"
#endif

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "synth/fast_kernel.hpp"
#include "synth/level_steps.hpp"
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

// Levels are kept in steps of 250 (level_steps.hpp), one byte a frame.
using level_steps::kLevelStep;
using level_steps::kMixUnit;
using level_steps::kOnStep;

// edge_rise_table[i] in those steps as arithmetic, for lanes that cannot
// index a table cheaply: one per sample, two for the four steps from index 6
// to 10. Whole numbers, so every operation is exact; checked entry by entry.
constexpr double rise_steps(double i) { return i + std::min(std::max(i - 6, 0.0), 4.0); }
static_assert([] {
  for (std::size_t i = 0; i < edge_rise_table.size(); ++i) {
    if (rise_steps(static_cast<double>(i)) * kLevelStep != edge_rise_table[i]) return false;
    if (rise_steps(static_cast<double>(kRampSamples - i)) * kLevelStep != edge_fall_table[i]) return false;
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

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Doubles4 ramp_steps(Doubles4 a, Mask4 on, const BufferPlan& plan) {
  // The count of every lane, with the two divisions in the reference's order;
  // the caller keeps only the lanes on a ramp (c in (-1, 16)).
  const __m256d c = ramp_count(a, Doubles4(plan.f), Doubles4(plan.nd)).v;
  const __m256d k = _mm256_round_pd(c, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  // The fall table is the rise table read backwards.
  const __m256d i = _mm256_blendv_pd(_mm256_sub_pd(_mm256_set1_pd(kRampSamples), k), k, on.v);
  const __m256d step = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(i, _mm256_set1_pd(6)), _mm256_setzero_pd()),
                                     _mm256_set1_pd(4));
  return Doubles4(_mm256_add_pd(i, step));
}

// Four lanes of levels in steps (0 … 20) as four bytes, lane 0 lowest.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE std::uint32_t step_bytes(Doubles4 levels) {
  const __m128i words = _mm256_cvttpd_epi32(levels.v);
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_shuffle_epi8(words, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                              -1, -1))));
}

// A leg's levels in steps, with room for the last group's spare lanes and
// for fills that store whole vectors past a run's end.
constexpr std::size_t kLevelRoom = kPaddedFrames + 32;
using LegLevels = std::array<std::uint8_t, kLevelRoom>;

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

  // The stepping test of a ramp run (see stepping_window).
  SteppingWindow window;

  ZARN_TARGET_AVX2 explicit CountSteps(const BufferPlan& plan) : samples_per_distance(44100 / plan.f / plan.nd) {
    from.fill(monotone::kInfinity);
    from[0] = -monotone::kInfinity;
    for (int first = 0; first < kRampSamples; first += kLanes) find_four(plan, first);
    from[kRampSamples + 1] = plan.ramp_until;
    window = fast_synth::stepping_window(plan, from.data());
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

// The edge tables in steps of 250 by count step: entry 0 twice (counts in (-1, 0)
// and [0, 1)), then the rest, with room to read four entries from any guess;
// past the last step the values are never kept.
constexpr std::size_t kEntryRoom = 64;  // a run's 32 bytes from any step
template <const level_steps::StepTable& table>
constexpr std::array<std::uint8_t, kEntryRoom> padded_edge = [] {
  std::array<std::uint8_t, kEntryRoom> padded{};
  padded[0] = table[0];
  for (std::size_t i = 0; i < table.size(); ++i) padded[i + 1] = table[i];
  for (std::size_t i = table.size() + 1; i < padded.size(); ++i) padded[i] = table[kRampSamples];  // past the ramp
  return padded;
}();

// A stepping run's first frames, copied from the table in one vector.
constexpr int kLongestStepping = 32;



// Stores the bytes of a group's four frames that lie before end, so that a
// run writes only its own frames.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void store_before(std::uint8_t* level, int n, int end, std::uint32_t four) {
  const int kept = end - n;
  if (kept >= kLanes) {
    std::memcpy(level + n, &four, sizeof four);
    return;
  }
  std::uint32_t old;
  std::memcpy(&old, level + n, sizeof old);
  const std::uint32_t mask = (std::uint32_t{1} << (8 * kept)) - 1;  // kept is 1 … 3
  const std::uint32_t merged = (old & ~mask) | (four & mask);
  std::memcpy(level + n, &merged, sizeof merged);
}

// Every frame of [begin, end) the whole way: the segment's duty gathered per
// lane, the leg classified, the ramp lanes divided.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void classify_frames(const BufferPlan& plan, const LaneConstants<Doubles4>& k,
                                                         double leg_start, int begin, int end, std::uint8_t* level) {
  for (int n = begin; n < end; n += kLanes) {
    const auto at = segment_position(leg_start, time_base(plan, n), plan.nd);
    const __m256d t = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), plan.table, _mm256_cvttpd_epi32(at.segment.v),
                                               _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), sizeof(double));
    const Doubles4 width = Doubles4(t) * Doubles4(plan.m);
    const auto state = classify_leg(at.x, width, Doubles4(t) * Doubles4(0.5), width > Doubles4(0.0), k);
    Doubles4 out = keep_where(state.on, Doubles4(static_cast<double>(kOnStep)));
    if (_mm256_movemask_pd(state.in_ramp.v) != 0) out = select(state.in_ramp, ramp_steps(state.a, state.on, plan), out);
    store_before(level, n, end, step_bytes(out));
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
  static constexpr std::uint8_t kStepping = 16;  // on a ramp, it passes the stepping test
  static constexpr std::uint8_t kPastEnd = 32;   // its last frame is past the ramp

  static constexpr std::size_t kRoom = kFramesPerBuffer + 3;  // every frame a run, the end and what a pair reads past it
  std::array<int, kRoom> start;
  std::array<int, kRoom> segment;  // the segment each run lies in as predicted, numbered from the buffer's first
  std::array<std::uint8_t, kRoom> found;
  std::array<std::uint8_t, kRoom> step;  // the count step of its first frame, for the stepping test
  std::array<int, kRoom> left_runs;      // the runs for the frame by frame paths, in order
  // Per predicted segment: cycle × N + segment number, and its duty as the legs use it.
  // At most 2205 / 8 segments a buffer, one more at either end and the spare one the proposal looks at.
  static constexpr std::size_t kSegmentRoom = kFramesPerBuffer / static_cast<int>(kShortestRunSegment) + 8;
  std::array<double, kSegmentRoom> segment_key;
  std::array<double, kSegmentRoom> width;
  std::array<double, kSegmentRoom> half_duty;
  int count;
};

// Proposes the runs of one leg from the position's straight line: per
// segment its start, where its positions stop being snapped, the switching
// points 0.5 ∓ t·m/2 and where the fall ramp begins (when it begins within
// the segment). Each run then starts on a
// ramp (a fall running on from the previous segment, the rise, the fall) and
// may run on past its end, or is steady. False when the segments are too
// short for runs to pay.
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
  const double unsnapped_from = std::max(plan.snap_below, kSnapFloor);
  const __m256d cap = _mm256_setr_pd(0.5, monotone::kInfinity, monotone::kInfinity, 1);
  const __m256d lanes_per_segment = _mm256_set1_pd(frames_per_segment);
  const __m256d buffer_end = _mm256_set1_pd(kFramesPerBuffer);
  for (std::int64_t j = first, s = first % segments; j < past_last; ++j, s = s + 1 == segments ? 0 : s + 1, ++numbered) {
    const double t = plan.table[static_cast<std::size_t>(s)];
    const double width = t * plan.m;
    const double half_duty = t * 0.5;
    runs.segment_key[numbered] = static_cast<double>(j);
    runs.width[numbered] = width;
    runs.half_duty[numbered] = half_duty;
    // In order when each lies in its own region (before the pulse, on, after it); one that does not is
    // dropped or merges two runs, which the check then leaves to the frame-by-frame path. Five
    // cuts: the segment's start, the first position that is not snapped (so that the run from
    // there can step; only when the previous segment's fall ramp runs on into this one), the
    // pulse's start and end, the fall ramp's start.
    const double unsnapped_cut = 1 - half_duty < plan.ramp_until ? unsnapped_from : 0;
    const __m256d near = _mm256_setr_pd(unsnapped_cut, 0.5, 0.5, plan.ramp_from);
    const __m256d w = _mm256_set1_pd(width);
    const __m256d cuts = _mm256_min_pd(
        _mm256_add_pd(_mm256_add_pd(near, _mm256_mul_pd(_mm256_set1_pd(half_duty), _mm256_setr_pd(0, 0, 0, 1))),
                      _mm256_mul_pd(w, _mm256_setr_pd(0, -0.5, 0.5, 0))),
        _mm256_add_pd(cap, _mm256_mul_pd(w, _mm256_setr_pd(-0.5, 0, 0, 0))));
    const double segment_start = (static_cast<double>(j) - first_position) * frames_per_segment;
    const __m256d at =
        _mm256_ceil_pd(_mm256_add_pd(_mm256_set1_pd(segment_start), _mm256_mul_pd(cuts, lanes_per_segment)));
    std::array<int, 5> frame;
    frame[0] = static_cast<int>(std::min(std::max(std::ceil(segment_start), 0.0), static_cast<double>(kFramesPerBuffer)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frame.data() + 1),
                     _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(at, _mm256_setzero_pd()), buffer_end)));
    // A segment that starts where the last run does takes that run over.
    if (frame[0] <= last) runs.segment[static_cast<std::size_t>(count) - 1] = static_cast<int>(numbered);
    for (const int cut : frame) {
      // A cut at or before the last run's start is dropped.
      const bool later = cut > last;
      runs.start[static_cast<std::size_t>(count)] = cut;
      runs.segment[static_cast<std::size_t>(count)] = static_cast<int>(numbered);
      count += later ? 1 : 0;
      last = later ? cut : last;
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

// The stepping test of a ramp run from its first frame's exact anchor
// distance a, in lanes 0 and 2 for two runs (the other lanes are their last
// frames): a step s guessed from a, stored as the run's, and whether a lies in
// step s and every frame j after it in step s + j, by CountSteps' window (its
// frame j = 0 is a itself in step s). That holds when the frame is not
// snapped, nor then any later one of the run; a wrong guess only fails the
// window. Then the run's levels are the table's from step s on.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE Mask4 stepping_window(const CountSteps& steps, Doubles4 a, std::uint8_t* step) {
  const Doubles4 guess = (a - Doubles4(0.5)) * Doubles4(steps.samples_per_distance) + Doubles4(1.0);
  const __m256d whole = _mm256_round_pd(
      _mm256_min_pd(_mm256_max_pd(guess.v, _mm256_setzero_pd()), _mm256_set1_pd(kRampSamples + 1)),
      _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const Doubles4 phase = a - (Doubles4(whole) - Doubles4(1.0)) * Doubles4(steps.window.per_frame);
  const __m128i lanes = _mm256_cvttpd_epi32(whole);
  step[0] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(lanes));
  step[1] = static_cast<std::uint8_t>(_mm_extract_epi32(lanes, 2));
  return (phase >= Doubles4(steps.window.phase_from)) & (phase < Doubles4(steps.window.phase_until));
}

// Checks each run at its first and last frame. Within one segment the
// position only grows with the frame, and with it the snapped position; a leg
// is on over one interval of it around 0.5; with on/off and the side of the
// centre fixed, the anchor distance only grows too. So when both ends lie in
// the predicted segment, agree on on/off, on the side of the centre (off) and
// on whether the anchor distance has reached the ramp's start, every frame
// between agrees as well, and the run is steady (5000 on, 0 off: before the
// ramp, past it, or off with no width) unless its first frame is on the
// ramp; then its frames are on that ramp and, from where it ends, past it
// (steady again, the table's last entry), the whole run when its last frame
// is past.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void check_runs(const BufferPlan& plan, const LaneConstants<Doubles4>& k,
                                                    const CountSteps& steps, double leg_start, LegRuns& runs) {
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
    const Mask4 unsnapped = (position.x >= k.snap_below) & (position.x > k.snap_floor);
    const int stepping = _mm256_movemask_pd((unsnapped & stepping_window(steps, state.a, runs.step.data() + at)).v);
    const int checked =
        predicted & (predicted >> 1) & ~(ends_differ(on) | ends_differ(started) | (ends_differ(after) & ~on));
    for (int pair = 0; pair < 2; ++pair) {
      const int shift = 2 * pair;
      runs.found[at + static_cast<std::size_t>(pair)] = static_cast<std::uint8_t>(
          ((checked >> shift) & 1) * LegRuns::kChecked | ((ramp >> shift) & 1) * LegRuns::kOnRamp |
          ((on >> shift) & 1) * LegRuns::kOn | ((after >> shift) & 1) * LegRuns::kAfterCentre |
          ((stepping >> shift) & 1) * LegRuns::kStepping | ((~unfinished >> (shift + 1)) & 1) * LegRuns::kPastEnd);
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
                                                     Mask4 on, const std::uint8_t* entries, double shift,
                                                     double offset, std::uint8_t* level) {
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
    std::uint32_t four;
    if (guessed) {
      std::memcpy(&four, entries + guess, sizeof four);
    } else {
      four = step_bytes(ramp_steps(a, on, plan));
    }
    store_before(level, n, end, four);
  }
}


// The runs in order, each writing whole vectors from its first frame: a
// steady run its level, a stepping run the table's entries from its step and
// then the steady level past the ramp; the runs after it overwrite what lies
// past its end. The runs left to the frame by frame paths (unchecked, or on
// a ramp and not stepping) are gathered meanwhile and written over their own
// frames after.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void leg_levels(const BufferPlan& plan, const LaneConstants<Doubles4>& k,
                                                    const CountSteps& steps, double leg_start, LegRuns& runs,
                                                    std::uint8_t* level) {
  if (!propose_runs(plan, leg_start, runs)) {
    classify_frames(plan, k, leg_start, 0, kFramesPerBuffer, level);
    return;
  }
  check_runs(plan, k, steps, leg_start, runs);
  const std::uint8_t* const rise = padded_edge<level_steps::kRiseSteps>.data();
  const std::uint8_t* const fall = padded_edge<level_steps::kFallSteps>.data();
  constexpr std::uint8_t kTable = LegRuns::kChecked | LegRuns::kOnRamp | LegRuns::kStepping;
  int left = 0;
  for (int i = 0; i < runs.count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const std::uint8_t found = runs.found[at];
    const int begin = runs.start[at];
    const int end = runs.start[at + 1];
    const std::uint8_t* const entries = (found & LegRuns::kOn) != 0 ? rise : fall;
    const bool table = (found & kTable) == kTable;
    // Past entry 17 the padded tables hold the steady level.
    const std::uint8_t* const first = entries + (table ? runs.step[at] : kLongestStepping);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(level + begin),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)));
    const __m256i steady = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entries + kLongestStepping));
    for (int n = begin + kLongestStepping; n < end; n += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(level + n), steady);
    runs.left_runs[static_cast<std::size_t>(left)] = i;
    left += (found & LegRuns::kChecked) == 0 || ((found & LegRuns::kOnRamp) != 0 && !table) ? 1 : 0;
  }
  const Mask4 rising{_mm256_castsi256_pd(_mm256_set1_epi64x(-1))};
  const Mask4 falling{_mm256_setzero_pd()};
  for (int r = 0; r < left; ++r) {
    const auto at = static_cast<std::size_t>(runs.left_runs[static_cast<std::size_t>(r)]);
    const std::uint8_t found = runs.found[at];
    const int begin = runs.start[at];
    const int end = runs.start[at + 1];
    if ((found & LegRuns::kChecked) == 0 || (found & LegRuns::kPastEnd) != 0) {
      classify_frames(plan, k, leg_start, begin, end, level);
      continue;
    }
    const bool on = (found & LegRuns::kOn) != 0;
    const double half_duty = runs.half_duty[static_cast<std::size_t>(runs.segment[at])];
    const double shift = on || (found & LegRuns::kAfterCentre) != 0 ? 0 : 1;
    ramp_frames(plan, k, steps, leg_start, begin, end, on ? rising : falling, on ? rise : fall, shift,
                on ? half_duty : -half_duty, level);
  }
}

// The mix as a table: the reference's (V + U × 1.5) + W × 0.5 is
// 125 × (3U + 2V + W) in steps (level_steps.hpp), so a sample depends only on
// j = 3U + 2V + W (left) or U + 2V + 3W (right), 0 … 120, and the table holds
// the reference's own truncation of 125 j × gain for every j, made once per
// buffer. The lanes look j up 32 at a time with byte shuffles: one per 16
// entries and byte of the sample, each slice holding its entries XOR the
// slice's below, so that the slices up to j's own XOR to its entry; a slice
// above j sees a negative index, which the shuffle reads as 0.
struct MixTable {
  static constexpr int kSlices = 8;  // 128 entries, j < 121
  __m256i low[kSlices];  // each slice's 16 bytes in both halves (a vector type that std::array would lose the alignment of)
  __m256i high[kSlices];

  ZARN_TARGET_AVX2 explicit MixTable(double gain) {
    std::array<std::array<std::uint8_t, 16>, kSlices> low_bytes{};
    std::array<std::array<std::uint8_t, 16>, kSlices> high_bytes{};
    for (int j = 0; j < 16 * kSlices; ++j) {
      // Within ±32767 for j ≤ 120 (check_request), the truncation through 32 bits is the one through 64.
      const double sample = static_cast<double>(j * kMixUnit) * gain;
      const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int32_t>(sample)));
      const auto slice = static_cast<std::size_t>(j / 16);
      const auto entry = static_cast<std::size_t>(j % 16);
      low_bytes[slice][entry] = static_cast<std::uint8_t>(word & 0xFF);
      high_bytes[slice][entry] = static_cast<std::uint8_t>(word >> 8);
    }
    for (std::size_t k = kSlices - 1; k > 0; --k) {
      for (std::size_t i = 0; i < 16; ++i) {
        low_bytes[k][i] ^= low_bytes[k - 1][i];
        high_bytes[k][i] ^= high_bytes[k - 1][i];
      }
    }
    for (std::size_t k = 0; k < kSlices; ++k) {
      low[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_bytes[k].data())));
      high[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_bytes[k].data())));
    }
  }

  // The samples of 32 indices as their low and high bytes.
  ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void look_up(__m256i j, __m256i& low_out, __m256i& high_out) const {
    __m256i lo = _mm256_shuffle_epi8(low[0], j);
    __m256i hi = _mm256_shuffle_epi8(high[0], j);
    for (std::size_t k = 1; k < kSlices; ++k) {
      const __m256i index = _mm256_sub_epi8(j, _mm256_set1_epi8(static_cast<char>(16 * k)));
      lo = _mm256_xor_si256(lo, _mm256_shuffle_epi8(low[k], index));
      hi = _mm256_xor_si256(hi, _mm256_shuffle_epi8(high[k], index));
    }
    low_out = lo;
    high_out = hi;
  }
};

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE __m256i thirty_two(const std::uint8_t* level) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(level));
}

// The frames from the legs' levels, 32 at a time: the byte shuffles work
// within each 16-byte half, so frames n … n + 15 come from the halves' first
// bytes and n + 16 … n + 31 from their second, put back in order at the end.
ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void mix_frames(const std::array<LegLevels, 3>& levels, double gain,
                                                    StereoFrame* frames) {
  static_assert(sizeof(StereoFrame) == 4 && offsetof(StereoFrame, left) == 0, "little-endian {left, right}");
  const MixTable table(gain);
  constexpr int kGroup = 32;
  std::array<StereoFrame, kGroup> tail;
  for (int n = 0; n < kFramesPerBuffer; n += kGroup) {
    const __m256i u = thirty_two(levels[0].data() + n);
    const __m256i v = thirty_two(levels[1].data() + n);
    const __m256i w = thirty_two(levels[2].data() + n);
    const __m256i v2 = _mm256_add_epi8(v, v);
    const __m256i left_j = _mm256_add_epi8(_mm256_add_epi8(_mm256_add_epi8(u, u), u), _mm256_add_epi8(v2, w));
    const __m256i right_j = _mm256_add_epi8(_mm256_add_epi8(u, v2), _mm256_add_epi8(_mm256_add_epi8(w, w), w));
    __m256i left_low;
    __m256i left_high;
    __m256i right_low;
    __m256i right_high;
    table.look_up(left_j, left_low, left_high);
    table.look_up(right_j, right_low, right_high);
    const __m256i left_first = _mm256_unpacklo_epi8(left_low, left_high);  // frames 0-7 | 16-23
    const __m256i left_second = _mm256_unpackhi_epi8(left_low, left_high);  // 8-15 | 24-31
    const __m256i right_first = _mm256_unpacklo_epi8(right_low, right_high);
    const __m256i right_second = _mm256_unpackhi_epi8(right_low, right_high);
    const __m256i a = _mm256_unpacklo_epi16(left_first, right_first);    // 0-3 | 16-19
    const __m256i b = _mm256_unpackhi_epi16(left_first, right_first);    // 4-7 | 20-23
    const __m256i c = _mm256_unpacklo_epi16(left_second, right_second);  // 8-11 | 24-27
    const __m256i d = _mm256_unpackhi_epi16(left_second, right_second);  // 12-15 | 28-31
    StereoFrame* out = n + kGroup <= kFramesPerBuffer ? frames + n : tail.data();
    auto* words = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(words, _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(words + 1, _mm256_permute2x128_si256(c, d, 0x20));
    _mm256_storeu_si256(words + 2, _mm256_permute2x128_si256(a, b, 0x31));
    _mm256_storeu_si256(words + 3, _mm256_permute2x128_si256(c, d, 0x31));
    if (out == tail.data()) std::copy(tail.begin(), tail.begin() + (kFramesPerBuffer - n), frames + n);
  }
}

}  // namespace

namespace {

ZARN_TARGET_AVX2 ZARN_KERNEL_INLINE void all_leg_levels(const BufferPlan& plan, std::array<LegLevels, 3>& levels) {
  LegRuns runs;
  const LaneConstants<Doubles4> k(plan);
  const CountSteps steps(plan);
  for (std::size_t leg = 0; leg < levels.size(); ++leg) {
    std::fill(levels[leg].begin() + kFramesPerBuffer, levels[leg].end(), 0);  // the last group's spare lanes
    leg_levels(plan, k, steps, plan.leg_start[leg], runs, levels[leg].data());
  }
}

}  // namespace

ZARN_TARGET_AVX2 ZARN_FLATTEN void synthesize_avx2(const BufferPlan& plan, StereoFrame* frames) {
  alignas(64) std::array<LegLevels, 3> levels;  // under 7 KB on the stack, the runs several times as much
  all_leg_levels(plan, levels);
  mix_frames(levels, plan.gain, frames);
}

ZARN_TARGET_AVX2 ZARN_FLATTEN void avx2_steps(const BufferPlan& plan, LegSteps& out) {
  alignas(64) std::array<LegLevels, 3> levels;
  all_leg_levels(plan, levels);
  for (std::size_t leg = 0; leg < levels.size(); ++leg) {
    std::copy(levels[leg].begin(), levels[leg].begin() + kFramesPerBuffer, out[leg].begin());
  }
}

bool cpu_supports_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace zarn::fast_synth
