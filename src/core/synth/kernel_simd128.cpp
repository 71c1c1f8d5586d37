// The WebAssembly SIMD kernel: the AVX2 kernel's method (kernel_avx2.cpp
// says it in full) in WebAssembly's 128-bit vectors, for the page's second
// core module, which the page loads where the engine has SIMD. Four frames
// are two vectors of two doubles, and every lane does the AVX2 lane's IEEE
// operation on the same operands, so the samples are the same bits. Where the
// two instruction sets differ, the operation here is the one with the same
// result:
//
// - x86's max(a, b) is a > b ? a : b, which is WebAssembly's pmax(b, a);
//   min(a, b), a < b ? a : b, is pmin(b, a) (signed zeros and NaN alike).
// - AVX2's byte shuffle reads an index's low four bits, WebAssembly's swizzle
//   gives 0 for any index past 15; the mix's lookup takes each 16-entry slice
//   of its table at its own indices and ORs them (no slice XOR needed).
// - A gather is four loads.
#if !defined(__wasm_simd128__)
#error "the SIMD kernel is compiled with -msimd128"
#endif

#include <wasm_simd128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "synth/fast_kernel.hpp"
#include "synth/level_steps.hpp"
#include "synth/monotone_search.hpp"
#include "synth/simd128_lanes.hpp"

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

using level_steps::kMixUnit;
using level_steps::kOnStep;

using namespace simd128;

ZARN_KERNEL_INLINE Doubles4 ramp_steps(Doubles4 a, Mask4 on, const BufferPlan& plan) {
  // The count of every lane, with the two divisions in the reference's order;
  // the caller keeps only the lanes on a ramp (c in (-1, 16)).
  const Doubles4 c = ramp_count(a, Doubles4(plan.f), Doubles4(plan.nd));
  const Doubles4 k = trunc_of(c);
  // The fall table is the rise table read backwards.
  const Doubles4 i = select(on, k, Doubles4(kRampSamples) - k);
  const Doubles4 step = min_of(max_of(i - Doubles4(6), Doubles4(0.0)), Doubles4(4));
  return i + step;
}

// Four lanes of levels in steps (0 … 20) as four bytes, lane 0 lowest.
ZARN_KERNEL_INLINE std::uint32_t step_bytes(Doubles4 levels) {
  const std::array<int, 4> w = whole_lanes(levels);
  return static_cast<std::uint32_t>(w[0]) | (static_cast<std::uint32_t>(w[1]) << 8) |
         (static_cast<std::uint32_t>(w[2]) << 16) | (static_cast<std::uint32_t>(w[3]) << 24);
}

// A leg's levels in steps, with room for the last group's spare lanes and
// for fills that store 32 bytes past a run's end.
constexpr std::size_t kLevelRoom = kPaddedFrames + 32;
using LegLevels = std::array<std::uint8_t, kLevelRoom>;

ZARN_KERNEL_INLINE Doubles4 time_base(const BufferPlan& plan, int first) {
  const Doubles4 n = Doubles4(static_cast<double>(first)) + lanes_of(0, 1, 2, 3);
  return Doubles4(plan.f) * (n * Doubles4(kSecondsPerFrame));
}

ZARN_KERNEL_INLINE void copy32(std::uint8_t* to, const std::uint8_t* from) {
  wasm_v128_store(to, wasm_v128_load(from));
  wasm_v128_store(to + 16, wasm_v128_load(from + 16));
}

// The count steps of a buffer, as the AVX2 kernel finds and uses them.
struct CountSteps {
  static constexpr std::size_t kRoom = kHighestGuess + kLanes + 1;
  std::array<double, kRoom> from;
  double samples_per_distance;  // 44100 / f / N, only for guessing

  SteppingWindow window;  // fast_kernel.hpp's, shared by the kernels

  explicit CountSteps(const BufferPlan& plan) : samples_per_distance(44100 / plan.f / plan.nd) {
    from.fill(monotone::kInfinity);
    from[0] = -monotone::kInfinity;
    for (int first = 0; first < kRampSamples; first += kLanes) find_four(plan, first);
    from[kRampSamples + 1] = plan.ramp_until;
    window = fast_synth::stepping_window(plan, from.data());
  }

 private:
  // Lanes where !(count < counts), the count as the reference computes it.
  static ZARN_KERNEL_INLINE Mask4 reached(const BufferPlan& plan, Doubles4 a, Doubles4 counts) {
    const Mask4 below = ramp_count(a, Doubles4(plan.f), Doubles4(plan.nd)) < counts;
    return {wasm_v128_not(below.lo), wasm_v128_not(below.hi)};
  }

  // The next double below and above positive a: its bits' integer one less and one more.
  static ZARN_KERNEL_INLINE Doubles4 bits_plus(Doubles4 a, std::int64_t by) {
    const v128_t step = wasm_i64x2_splat(by);
    return {wasm_i64x2_add(a.lo, step), wasm_i64x2_add(a.hi, step)};
  }

  // The steps for counts first … first + 3 side by side, walking one double
  // at a time from the estimate as the AVX2 kernel does.
  ZARN_KERNEL_INLINE void find_four(const BufferPlan& plan, int first) {
    const Doubles4 counts = Doubles4(static_cast<double>(first)) + lanes_of(0, 1, 2, 3);
    Doubles4 a = Doubles4(0.5) + counts / Doubles4(samples_per_distance);
    for (int step = 0; step < kLongestWalk; ++step) {
      const Doubles4 below = bits_plus(a, -1);
      const Mask4 here = reached(plan, a, counts);
      const Mask4 there = reached(plan, below, counts);
      const Mask4 found{wasm_v128_andnot(here.lo, there.lo), wasm_v128_andnot(here.hi, there.hi)};
      if (lane_bits(found) == 0xF) {
        wasm_v128_store(from.data() + first + 1, a.lo);
        wasm_v128_store(from.data() + first + 3, a.hi);
        return;
      }
      const Doubles4 above = bits_plus(a, 1);
      a = select(there, below, select(here, a, above));
    }
    const double f = plan.f;
    const double nd = plan.nd;
    for (int c = first; c < first + kLanes; ++c) {
      from[static_cast<std::size_t>(c + 1)] = monotone::least_where(
          [f, nd, c](double d) { return !(ramp_count(d, f, nd) < c); }, 0.5 + c / samples_per_distance);
    }
  }
};

// The edge tables in steps of 250 by count step, padded as the AVX2 kernel's.
constexpr std::size_t kEntryRoom = 64;
template <const level_steps::StepTable& table>
constexpr std::array<std::uint8_t, kEntryRoom> padded_edge = [] {
  std::array<std::uint8_t, kEntryRoom> padded{};
  padded[0] = table[0];
  for (std::size_t i = 0; i < table.size(); ++i) padded[i + 1] = table[i];
  for (std::size_t i = table.size() + 1; i < padded.size(); ++i) padded[i] = table[kRampSamples];  // past the ramp
  return padded;
}();

constexpr int kLongestStepping = 32;

// Stores the bytes of a group's four frames that lie before end.
ZARN_KERNEL_INLINE void store_before(std::uint8_t* level, int n, int end, std::uint32_t four) {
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

// Every frame of [begin, end) the whole way.
ZARN_KERNEL_INLINE void classify_frames(const BufferPlan& plan, const LaneConstants<Doubles4>& k, double leg_start,
                                        int begin, int end, std::uint8_t* level) {
  for (int n = begin; n < end; n += kLanes) {
    const auto at = segment_position(leg_start, time_base(plan, n), plan.nd);
    const std::array<int, 4> s = whole_lanes(at.segment);
    const Doubles4 t = lanes_of(plan.table[s[0]], plan.table[s[1]], plan.table[s[2]], plan.table[s[3]]);
    const Doubles4 width = t * Doubles4(plan.m);
    const auto state = classify_leg(at.x, width, t * Doubles4(0.5), width > Doubles4(0.0), k);
    Doubles4 out = keep_where(state.on, Doubles4(static_cast<double>(kOnStep)));
    if (lane_bits(state.in_ramp) != 0) out = select(state.in_ramp, ramp_steps(state.a, state.on, plan), out);
    store_before(level, n, end, step_bytes(out));
  }
}

// A leg's buffer cut into runs, as the AVX2 kernel cuts it.
struct LegRuns {
  static constexpr std::uint8_t kChecked = 1;
  static constexpr std::uint8_t kOnRamp = 2;
  static constexpr std::uint8_t kOn = 4;
  static constexpr std::uint8_t kAfterCentre = 8;
  static constexpr std::uint8_t kStepping = 16;
  static constexpr std::uint8_t kPastEnd = 32;

  static constexpr std::size_t kRoom = kFramesPerBuffer + 3;
  std::array<int, kRoom> start;
  std::array<int, kRoom> segment;
  std::array<std::uint8_t, kRoom> found;
  std::array<std::uint8_t, kRoom> step;
  std::array<int, kRoom> left_runs;
  static constexpr std::size_t kSegmentRoom = kFramesPerBuffer / static_cast<int>(kShortestRunSegment) + 8;
  std::array<double, kSegmentRoom> segment_key;
  std::array<double, kSegmentRoom> width;
  std::array<double, kSegmentRoom> half_duty;
  int count;
};

// The runs of one leg from the position's straight line (kernel_avx2.cpp's
// propose_runs, cut for cut). False when the segments are too short for runs to pay.
ZARN_KERNEL_INLINE bool propose_runs(const BufferPlan& plan, double leg_start, LegRuns& runs) {
  const double per_frame = plan.f * plan.nd * kSecondsPerFrame;  // segments a frame, only for the estimates
  if (!(per_frame * kShortestRunSegment <= 1)) return false;
  const double frames_per_segment = 1 / per_frame;
  const double first_position = leg_start * plan.nd;
  const auto segments = static_cast<std::int64_t>(plan.nd);
  const auto first = static_cast<std::int64_t>(first_position);
  const auto past_last = static_cast<std::int64_t>(first_position + kFramesPerBuffer * per_frame) + 2;
  int count = 1;
  int last = 0;
  runs.start[0] = 0;
  runs.segment[0] = 0;
  std::size_t numbered = 0;
  const double unsnapped_from = std::max(plan.snap_below, kSnapFloor);
  const Doubles4 cap = lanes_of(0.5, monotone::kInfinity, monotone::kInfinity, 1);
  const Doubles4 lanes_per_segment(frames_per_segment);
  const Doubles4 buffer_end(kFramesPerBuffer);
  for (std::int64_t j = first, s = first % segments; j < past_last; ++j, s = s + 1 == segments ? 0 : s + 1, ++numbered) {
    const double t = plan.table[static_cast<std::size_t>(s)];
    const double width = t * plan.m;
    const double half_duty = t * 0.5;
    runs.segment_key[numbered] = static_cast<double>(j);
    runs.width[numbered] = width;
    runs.half_duty[numbered] = half_duty;
    const double unsnapped_cut = 1 - half_duty < plan.ramp_until ? unsnapped_from : 0;
    const Doubles4 near = lanes_of(unsnapped_cut, 0.5, 0.5, plan.ramp_from);
    const Doubles4 w(width);
    const Doubles4 cuts = min_of((near + Doubles4(half_duty) * lanes_of(0, 0, 0, 1)) + w * lanes_of(0, -0.5, 0.5, 0),
                                 cap + w * lanes_of(-0.5, 0, 0, 0));
    const double segment_start = (static_cast<double>(j) - first_position) * frames_per_segment;
    const Doubles4 at = ceil_of(Doubles4(segment_start) + cuts * lanes_per_segment);
    std::array<int, 5> frame;
    frame[0] = static_cast<int>(std::min(std::max(std::ceil(segment_start), 0.0), static_cast<double>(kFramesPerBuffer)));
    const std::array<int, 4> inner = whole_lanes(min_of(max_of(at, Doubles4(0.0)), buffer_end));
    std::copy(inner.begin(), inner.end(), frame.begin() + 1);
    if (frame[0] <= last) runs.segment[static_cast<std::size_t>(count) - 1] = static_cast<int>(numbered);
    for (const int cut : frame) {
      const bool later = cut > last;
      runs.start[static_cast<std::size_t>(count)] = cut;
      runs.segment[static_cast<std::size_t>(count)] = static_cast<int>(numbered);
      count += later ? 1 : 0;
      last = later ? cut : last;
    }
  }
  if (last == kFramesPerBuffer) --count;
  runs.count = count;
  for (std::size_t i = 0; i < 3; ++i) {
    runs.start[static_cast<std::size_t>(count) + i] = kFramesPerBuffer;
    runs.segment[static_cast<std::size_t>(count) + i] = 0;
  }
  return true;
}

// The values of the segments of runs i and i + 1 spread over the lanes of their two ends.
ZARN_KERNEL_INLINE Doubles4 pair_lanes(const double* values, const int* segment) {
  return {wasm_f64x2_splat(values[segment[0]]), wasm_f64x2_splat(values[segment[1]])};
}

constexpr int ends_differ(int lanes) { return (lanes ^ (lanes >> 1)) & 0b0101; }

// The stepping test of two runs' first frames (lanes 0 and 2).
ZARN_KERNEL_INLINE Mask4 stepping_window(const CountSteps& steps, Doubles4 a, std::uint8_t* step) {
  const Doubles4 guess = (a - Doubles4(0.5)) * Doubles4(steps.samples_per_distance) + Doubles4(1.0);
  const Doubles4 whole = trunc_of(min_of(max_of(guess, Doubles4(0.0)), Doubles4(kRampSamples + 1)));
  const Doubles4 phase = a - (whole - Doubles4(1.0)) * Doubles4(steps.window.per_frame);
  const std::array<int, 4> lanes = whole_lanes(whole);
  step[0] = static_cast<std::uint8_t>(lanes[0]);
  step[1] = static_cast<std::uint8_t>(lanes[2]);
  return (phase >= Doubles4(steps.window.phase_from)) & (phase < Doubles4(steps.window.phase_until));
}

// Checks each run at its first and last frame (kernel_avx2.cpp's check_runs).
ZARN_KERNEL_INLINE void check_runs(const BufferPlan& plan, const LaneConstants<Doubles4>& k, const CountSteps& steps,
                                   double leg_start, LegRuns& runs) {
  for (int i = 0; i < runs.count; i += 2) {
    const auto at = static_cast<std::size_t>(i);
    // First and last frames: start[i], start[i + 1] - 1, start[i + 1], start[i + 2] - 1.
    const int* s = runs.start.data() + at;
    const Doubles4 n = lanes_of(s[0], s[1] - 1, s[1], s[2] - 1);
    const auto position = segment_position(leg_start, Doubles4(plan.f) * (n * Doubles4(kSecondsPerFrame)), plan.nd);
    const int* segment = runs.segment.data() + at;
    const Doubles4 width = pair_lanes(runs.width.data(), segment);
    const auto state =
        classify_leg(position.x, width, pair_lanes(runs.half_duty.data(), segment), width > Doubles4(0.0), k);
    const Doubles4 key = position.cycle * Doubles4(plan.nd) + position.segment;
    const Doubles4 expected = pair_lanes(runs.segment_key.data(), segment);
    const Mask4 same{wasm_f64x2_eq(key.lo, expected.lo), wasm_f64x2_eq(key.hi, expected.hi)};
    const int predicted = lane_bits(same);
    const int on = lane_bits(state.on);
    const int after = lane_bits(state.after);
    const int started = lane_bits(state.a >= k.ramp_from);
    const int unfinished = lane_bits(state.a < k.ramp_until);
    const int ramp = lane_bits(state.in_ramp);
    const Mask4 unsnapped = (position.x >= k.snap_below) & (position.x > k.snap_floor);
    const int stepping = lane_bits(unsnapped & stepping_window(steps, state.a, runs.step.data() + at));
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

// The frames of a run known to lie on one ramp (kernel_avx2.cpp's ramp_frames).
ZARN_KERNEL_INLINE void ramp_frames(const BufferPlan& plan, const LaneConstants<Doubles4>& k, const CountSteps& steps,
                                    double leg_start, int begin, int end, Mask4 on, const std::uint8_t* entries,
                                    double shift, double offset, std::uint8_t* level) {
  int first_guess = 0;
  for (int n = begin; n < end; n += kLanes) {
    const auto at = segment_position(leg_start, time_base(plan, n), plan.nd);
    const Doubles4 a = (snap(at.x, k.snap_below, k.snap_floor) + Doubles4(shift)) + Doubles4(offset);
    if (n == begin) {
      const double guess = (lane0(a) - 0.5) * steps.samples_per_distance + 1;  // the step
      first_guess = guess > 0 ? static_cast<int>(std::min(guess, static_cast<double>(kRampSamples + 1))) : 0;
    }
    const auto guess = static_cast<std::size_t>(std::min(first_guess + (n - begin), kHighestGuess));
    const double* low_at = steps.from.data() + guess;
    const Doubles4 low(wasm_v128_load(low_at), wasm_v128_load(low_at + 2));
    const Doubles4 high(wasm_v128_load(low_at + 1), wasm_v128_load(low_at + 3));
    const int past_end = (0xF << std::min(end - n, kLanes)) & 0xF;
    const bool guessed = (lane_bits((a >= low) & (a < high)) | past_end) == 0xF;
    std::uint32_t four;
    if (guessed) {
      std::memcpy(&four, entries + guess, sizeof four);
    } else {
      four = step_bytes(ramp_steps(a, on, plan));
    }
    store_before(level, n, end, four);
  }
}

// The runs in order (kernel_avx2.cpp's leg_levels).
ZARN_KERNEL_INLINE void leg_levels(const BufferPlan& plan, const LaneConstants<Doubles4>& k, const CountSteps& steps,
                                   double leg_start, LegRuns& runs, std::uint8_t* level) {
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
    const std::uint8_t* const first = entries + (table ? runs.step[at] : kLongestStepping);
    copy32(level + begin, first);
    const v128_t steady = wasm_v128_load(entries + kLongestStepping);
    for (int n = begin + kLongestStepping; n < end; n += 32) {
      wasm_v128_store(level + n, steady);
      wasm_v128_store(level + n + 16, steady);
    }
    runs.left_runs[static_cast<std::size_t>(left)] = i;
    left += (found & LegRuns::kChecked) == 0 || ((found & LegRuns::kOnRamp) != 0 && !table) ? 1 : 0;
  }
  const v128_t all = wasm_i64x2_splat(-1);
  const v128_t none = wasm_i64x2_splat(0);
  const Mask4 rising{all, all};
  const Mask4 falling{none, none};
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

// The mix as a table of the reference's own samples for each of the 121 sums
// j = 3U + 2V + W (left) or U + 2V + 3W (right), made once per buffer
// (kernel_avx2.cpp's MixTable), looked up 16 frames at a time: each 16-entry
// slice of the low and the high bytes is swizzled at j - 16 × slice, which
// gives 0 outside the slice, and the slices are ORed.
struct MixTable {
  static constexpr int kSlices = 8;  // 128 entries, j < 121
  std::array<v128_t, kSlices> low;
  std::array<v128_t, kSlices> high;

  explicit MixTable(double gain) {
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
    for (std::size_t k = 0; k < kSlices; ++k) {
      low[k] = wasm_v128_load(low_bytes[k].data());
      high[k] = wasm_v128_load(high_bytes[k].data());
    }
  }

  ZARN_KERNEL_INLINE void look_up(v128_t j, v128_t& low_out, v128_t& high_out) const {
    v128_t lo = wasm_i8x16_swizzle(low[0], j);
    v128_t hi = wasm_i8x16_swizzle(high[0], j);
    for (std::size_t k = 1; k < kSlices; ++k) {
      const v128_t index = wasm_i8x16_sub(j, wasm_i8x16_splat(static_cast<std::int8_t>(16 * k)));
      lo = wasm_v128_or(lo, wasm_i8x16_swizzle(low[k], index));
      hi = wasm_v128_or(hi, wasm_i8x16_swizzle(high[k], index));
    }
    low_out = lo;
    high_out = hi;
  }
};

// The frames from the legs' levels, 16 at a time.
ZARN_KERNEL_INLINE void mix_frames(const std::array<LegLevels, 3>& levels, double gain, StereoFrame* frames) {
  static_assert(sizeof(StereoFrame) == 4 && offsetof(StereoFrame, left) == 0, "little-endian {left, right}");
  const MixTable table(gain);
  constexpr int kGroup = 16;
  std::array<StereoFrame, kGroup> tail;
  for (int n = 0; n < kFramesPerBuffer; n += kGroup) {
    const v128_t u = wasm_v128_load(levels[0].data() + n);
    const v128_t v = wasm_v128_load(levels[1].data() + n);
    const v128_t w = wasm_v128_load(levels[2].data() + n);
    const v128_t v2 = wasm_i8x16_add(v, v);
    const v128_t left_j = wasm_i8x16_add(wasm_i8x16_add(wasm_i8x16_add(u, u), u), wasm_i8x16_add(v2, w));
    const v128_t right_j = wasm_i8x16_add(wasm_i8x16_add(u, v2), wasm_i8x16_add(wasm_i8x16_add(w, w), w));
    v128_t left_low;
    v128_t left_high;
    v128_t right_low;
    v128_t right_high;
    table.look_up(left_j, left_low, left_high);
    table.look_up(right_j, right_low, right_high);
    // Bytes to 16-bit samples (frames 0-7, 8-15), then left and right interleaved.
    const v128_t left_first = wasm_i8x16_shuffle(left_low, left_high, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const v128_t left_second =
        wasm_i8x16_shuffle(left_low, left_high, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const v128_t right_first =
        wasm_i8x16_shuffle(right_low, right_high, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const v128_t right_second =
        wasm_i8x16_shuffle(right_low, right_high, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    StereoFrame* out = n + kGroup <= kFramesPerBuffer ? frames + n : tail.data();
    auto* bytes = reinterpret_cast<std::uint8_t*>(out);
    wasm_v128_store(bytes, wasm_i16x8_shuffle(left_first, right_first, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(bytes + 16, wasm_i16x8_shuffle(left_first, right_first, 4, 12, 5, 13, 6, 14, 7, 15));
    wasm_v128_store(bytes + 32, wasm_i16x8_shuffle(left_second, right_second, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(bytes + 48, wasm_i16x8_shuffle(left_second, right_second, 4, 12, 5, 13, 6, 14, 7, 15));
    if (out == tail.data()) std::copy(tail.begin(), tail.begin() + (kFramesPerBuffer - n), frames + n);
  }
}

}  // namespace

ZARN_FLATTEN void synthesize_simd128(const BufferPlan& plan, StereoFrame* frames) {
  alignas(16) std::array<LegLevels, 3> levels;
  LegRuns runs;
  const LaneConstants<Doubles4> k(plan);
  const CountSteps steps(plan);
  for (std::size_t leg = 0; leg < levels.size(); ++leg) {
    std::fill(levels[leg].begin() + kFramesPerBuffer, levels[leg].end(), 0);  // the last group's spare lanes
    leg_levels(plan, k, steps, plan.leg_start[leg], runs, levels[leg].data());
  }
  mix_frames(levels, plan.gain, frames);
}

}  // namespace zarn::fast_synth
