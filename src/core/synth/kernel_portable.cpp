// The portable kernel: each leg walked through its buffer segment by
// segment, on any processor (the page's WebAssembly included). On top of the
// rewrites of fast_kernel.hpp:
//
// - Within one segment a leg's raw position only grows with the frame number,
//   and so does everything its level is decided by: the snapped position, the
//   region (off before the pulse, on, off after it: the on set is one interval
//   around the centre) and, within a region, the anchor distance and with it
//   the ramp's phase (before it, on it, past it). Two frames of one segment
//   with the same region and phase have every frame between them alike.
// - So the straight line of the position proposes, from a segment's first
//   frame, the frames where the region changes, where the ramp begins in
//   each region and where the segment ends; the reference's arithmetic is
//   then evaluated at both ends of every proposed run (independent of each
//   other, so they overlap in the processor), and a run whose ends agree is
//   filled: with 0 or 5000 when steady, or along its ramp and on past it. A
//   run whose ends disagree is shortened until they agree. The line only
//   ever decides how much work is done, never a sample.
// - On a ramp the count grows by one a frame. The least anchor distance at
//   which the reference's count reaches each whole number is found once per
//   buffer; when a ramp run's first frame lies in the stepping window
//   (fast_kernel.hpp), every frame of the run lies in the step after the one
//   before, and its levels are the table's from the first frame's step on,
//   then the steady level past the ramp, with no division. A run whose first
//   frame is snapped or fails the window is taken frame by frame until a
//   frame is neither.
// - Levels are kept in steps of 250 and mixed as level_steps.hpp says; runs
//   are written in blocks of 32 that may run past their end, into room after
//   the buffer, and the run after overwrites the rest.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "synth/fast_kernel.hpp"
#include "synth/level_steps.hpp"
#include "synth/monotone_search.hpp"

namespace zarn::fast_synth {

namespace {

using level_steps::kFallSteps;
using level_steps::kOnStep;
using level_steps::kRiseSteps;
using level_steps::StepTable;

// A ramp's count grows by about one a frame from above -1 to below 16: at
// most 17 frames, each in the next count step.
constexpr int kSteps = kRampSamples + 1;
constexpr int kBlock = 32;  // bytes a run writes at a time
using PaddedSteps = std::array<std::uint8_t, kSteps + kBlock>;

// The levels by count step (see CountSteps), then the steady level past the
// ramp, so that a block read from any step on the ramp is that run's levels.
constexpr PaddedSteps by_step(const StepTable& steps) {
  PaddedSteps out{};
  out[0] = steps[0];
  for (std::size_t i = 0; i < kRampSamples; ++i) out[i + 1] = steps[i];
  for (std::size_t i = kSteps; i < out.size(); ++i) out[i] = steps[kRampSamples];
  return out;
}
constexpr PaddedSteps kRiseByStep = by_step(kRiseSteps);
constexpr PaddedSteps kFallByStep = by_step(kFallSteps);
static_assert(kRiseSteps[kRampSamples] == kOnStep && kFallSteps[kRampSamples] == 0, "past a ramp is steady");

// A leg's levels with room for the blocks written past the buffer's end.
using PaddedLevels = std::array<std::uint8_t, kFramesPerBuffer + kBlock>;

// One segment of one leg as the reference finds it at a frame: the floors it
// takes there, and the segment's duty t as the legs use it.
struct SegmentAt {
  double cycle;
  double segment;
  double raw;  // the first frame's raw position, for proposals
  double width;      // t × m
  double half_duty;  // t × 0.5
};

// Where a leg stands in its buffer's frames: the walk below asks only this,
// so a carrier of another kind needs only another of these. This one is
// locked to the fundamental: N segments a cycle from the leg's start phase.
struct LockedCarrier {
  const BufferPlan& plan;
  const double* advance;  // by frame, the fundamental's cycles since the buffer's start: f × (n × 1/44100)
  double leg_start;
  double frames_per_segment;  // 1 / (f × N / 44100), only for proposals

  // The segment at frame n, with the reference's floors.
  SegmentAt segment_at(int n) const {
    const Position<double> at = segment_position(leg_start, advance[n], plan.nd);
    const double t = plan.table[static_cast<std::size_t>(at.segment)];
    return {at.cycle, at.segment, at.x, t * plan.m, t * 0.5};
  }

  // The segment at frame n when it is the one after seg, without the
  // floors: a whole number c is the floor of v exactly when v - c lies in
  // [0, 1) (then the difference is exact; a c too high gives a difference
  // below 0, a c too low one of 1 or more), for the cycle and the segment
  // alike, and then every value is the reference's. Otherwise segment_at.
  SegmentAt after(const SegmentAt& seg, int n) const {
    const bool wraps = seg.segment + 1 == plan.nd;
    const double cycle = wraps ? seg.cycle + 1 : seg.cycle;
    const double segment = wraps ? 0.0 : seg.segment + 1;
    const double within = (leg_start + advance[n]) - cycle;
    const double x = within * plan.nd - segment;
    if (!(within >= 0 && within < 1 && x >= 0 && x < 1)) return segment_at(n);
    const double t = plan.table[static_cast<std::size_t>(segment)];
    return {cycle, segment, x, t * plan.m, t * 0.5};
  }

  // The raw position at frame n, at or after seg's first frame, taking seg's
  // floors: the reference's own while frame n lies in seg, and 1 or more
  // exactly when it lies past it (past the cycle, y - segment is at least
  // N - segment; within it, y below segment + 1 leaves y - segment exact).
  ZARN_KERNEL_INLINE double raw_in(const SegmentAt& seg, int n) const {
    return ((leg_start + advance[n]) - seg.cycle) * plan.nd - seg.segment;
  }
};

// The buffer's count steps: from[i] is the least anchor distance whose
// count is i - 1 or more (i = 1 … 16), from[17] the ramp's end (count 16),
// from[0] is -inf and the rest +inf.
// On a ramp, whose count lies in (-1, 16), a lies in one step i, from[i] <= a
// < from[i + 1], and its entry is that of the count toward zero: entry 0 for
// steps 0 and 1 (counts in (-1, 0) and [0, 1)), entry i - 1 from there on.
struct CountSteps {
  std::array<double, kSteps + 1> from;
  SteppingWindow window;  // when a ramp run's levels are the table's without a check of each frame

  explicit CountSteps(const BufferPlan& plan) {
    const double f = plan.f;
    const double nd = plan.nd;
    const double distance_per_sample = f * nd / 44100;  // only the estimates use it
    from.fill(monotone::kInfinity);
    from[0] = -monotone::kInfinity;
    for (int c = 0; c < kRampSamples; ++c) {
      from[static_cast<std::size_t>(c + 1)] = monotone::least_where(
          [f, nd, c](double a) { return !(ramp_count(a, f, nd) < c); }, 0.5 + c * distance_per_sample);
    }
    from[kSteps] = plan.ramp_until;
    window = stepping_window(plan, from.data());
  }

  // The step of a: the last i with from[i] <= a, by halves without branches.
  ZARN_KERNEL_INLINE int step(double a) const {
    if (a < from[1]) return 0;  // where most ramps begin: the count in (-1, 0)
    std::size_t i = 0;
    for (std::size_t half = 8; half > 0; half /= 2) i += from[i + half] <= a ? half : 0;
    return static_cast<int>(i + (from[i + 1] <= a ? 1 : 0));
  }
};

// What decides a leg's level within one segment, each monotone in the
// position there: the region (off before the pulse, on, off after it; the on
// set is one interval around the centre, d = 2|x - 0.5| falling then rising)
// and, within the region, the ramp's phase (before it, on it, past it). A
// frame's status is 3 × region + phase; two frames of one segment with the
// same status have every frame between them of that status too.
constexpr int kOnRegion = 1;
constexpr int kOnRampPhase = 1;
constexpr int kPastRampPhase = 2;
constexpr int kOutside = -1;  // a status for frames past the segment

struct FrameStatus {
  int status;
  double a;    // the anchor distance, on a ramp
  double raw;  // the raw position
};

template <class Carrier>
struct LegWalk {
  const Carrier& carrier;
  const BufferPlan& plan;
  const CountSteps& steps;

  // The reference's decisions at frame n, for a frame in or after seg.
  ZARN_KERNEL_INLINE FrameStatus status_at(const SegmentAt& seg, int n) const {
    const double raw = carrier.raw_in(seg, n);
    if (!(raw < 1)) return {kOutside, 0, raw};
    const double x = snap(raw, plan.snap_below, kSnapFloor);
    const double from_centre = abs_of(x - 0.5);
    const bool on = from_centre + from_centre <= seg.width;
    const bool after = x > 0.5;
    const int region = on ? kOnRegion : after ? 2 : 0;
    const double shifted = after ? x : x + 1;  // before the centre the fall anchor is the previous segment's
    const double a = on ? x + seg.half_duty : shifted - seg.half_duty;
    // Off with no width is steadily 0.
    const int phase = !on && !(seg.width > 0) ? kPastRampPhase : (a >= plan.ramp_from ? 1 : 0) + (a >= plan.ramp_until ? 1 : 0);
    return {3 * region + phase, a, raw};
  }

  // The frames from n to the proposed end of each run of the segment, by
  // the straight line of the position from its first frame: where the
  // anchor distance enters the ramp in each of the three regions (only
  // inside that region, which keeps them in order), where the pulse begins
  // and ends, and where the segment ends. Returns how many; each is after n
  // and at most the buffer's end.
  int propose(const SegmentAt& seg, int n, std::array<int, 6>& cut) const {
    const double h = seg.half_duty;
    const double on_from = 0.5 - seg.width * 0.5;
    const double on_until = 0.5 + seg.width * 0.5;
    const auto within = [](double x, double low, double high) { return std::min(std::max(x, low), high); };
    const std::array<double, 6> at{within(plan.ramp_from - 1 + h, 0, on_from),
                                   on_from,
                                   within(plan.ramp_from - h, on_from, on_until),
                                   on_until,
                                   within(plan.ramp_from + h, on_until, 1.0),
                                   1.0};
    const double frames_per_segment = carrier.frames_per_segment;
    int count = 0;
    int last = n;
    for (const double x : at) {
      // The first frame at or past x, about: truncating v + 1 for v > -1 is ceil(v) but where v is whole.
      const double v = (x - seg.raw) * frames_per_segment;
      const int ahead = v > -1 ? static_cast<int>(std::min(v, static_cast<double>(kFramesPerBuffer)) + 1) : 0;
      const int frame = std::min(n + ahead, kFramesPerBuffer);
      // A cut at or before the last is dropped.
      const bool later = frame > last;
      cut[static_cast<std::size_t>(count)] = frame;
      count += later ? 1 : 0;
      last = later ? frame : last;
    }
    if (count == 0) cut[static_cast<std::size_t>(count++)] = n + 1;  // the segment ends within a frame
    return count;
  }

  // Whether the frames from one of status first to one of status last share
  // one fill: the same status, or on a region's ramp and then past it (the
  // phase only grows within a region).
  static bool one_fill(int first, int last) {
    return last == first || (first % 3 == kOnRampPhase && last == first + 1);
  }

  static void steady_fill(std::uint8_t steady, int n, int last, std::uint8_t* level) {
    for (; n <= last; n += kBlock) std::memset(level + n, steady, kBlock);
  }

  // The frames n … last of one region of seg, from its ramp on: each frame
  // the table's entry of its count step while its first is off the stepping
  // window, then from a frame that passes it the table's entries on from its
  // step, running into the steady level past the ramp. A frame that is not
  // snapped has none after it in the run that is.
  ZARN_KERNEL_INLINE void ramp_levels(const SegmentAt& seg, FrameStatus at, int n, int last,
                                      std::uint8_t* level) const {
    const PaddedSteps& table = at.status / 3 == kOnRegion ? kRiseByStep : kFallByStep;
    for (;;) {
      if (at.status % 3 != kOnRampPhase) {
        steady_fill(table[kSteps], n, last, level);
        return;
      }
      const int step = steps.step(at.a);
      if (at.raw >= plan.snap_below && at.raw > kSnapFloor && steps.window.holds(at.a, step)) {
        std::memcpy(level + n, table.data() + step, kBlock);
        steady_fill(table[kSteps], n + kBlock, last, level);
        return;
      }
      level[n] = table[static_cast<std::size_t>(step)];
      if (++n > last) return;
      at = status_at(seg, n);
    }
  }

  // Every frame n … last shares one fill with first (one_fill).
  ZARN_KERNEL_INLINE void fill(const SegmentAt& seg, const FrameStatus& first, int n, int last,
                               std::uint8_t* level) const {
    if (first.status % 3 == kOnRampPhase) {
      ramp_levels(seg, first, n, last, level);
      return;
    }
    steady_fill(first.status / 3 == kOnRegion ? kOnStep : 0, n, last, level);
  }

  // From frame n, in seg, the segment run by run: every proposed run whose
  // two ends share one fill is filled; at the first that does not, its run
  // is shortened until they do. Returns the frame after the last one filled.
  int segment_levels(const SegmentAt& seg, int n, std::uint8_t* level) const {
    std::array<int, 6> cut;
    const int count = propose(seg, n, cut);
    // Both ends of every run first, side by side: they do not depend on each other.
    std::array<FrameStatus, 6> first;
    std::array<FrameStatus, 6> last;
    first[0] = status_at(seg, n);
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      last[at] = status_at(seg, cut[at] - 1);
      if (i + 1 < count) first[at + 1] = status_at(seg, cut[at]);
    }
    int begin = n;
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (first[at].status == kOutside) return begin;  // the segment ended before this run: the next one is there
      if (!one_fill(first[at].status, last[at].status)) {
        int end = cut[at] - 1;
        while (end > begin && !one_fill(first[at].status, status_at(seg, end).status)) end = begin + (end - begin) / 2;
        fill(seg, first[at], begin, end, level);
        return end + 1;
      }
      fill(seg, first[at], begin, cut[at] - 1, level);
      begin = cut[at];
    }
    return begin;
  }

  void levels(std::uint8_t* level) const {
    SegmentAt seg = carrier.segment_at(0);
    for (int n = segment_levels(seg, 0, level); n < kFramesPerBuffer; n = segment_levels(seg, n, level)) {
      seg = carrier.after(seg, n);
    }
  }
};

void walk_legs(const BufferPlan& plan, std::array<PaddedLevels, 3>& levels) {
  const CountSteps steps(plan);
  std::array<double, kFramesPerBuffer> advance;  // the time base, the same for the three legs
  for (int n = 0; n < kFramesPerBuffer; ++n) advance[static_cast<std::size_t>(n)] = plan.f * (n * kSecondsPerFrame);
  const double frames_per_segment = 1 / (plan.f * plan.nd * kSecondsPerFrame);
  for (std::size_t leg = 0; leg < levels.size(); ++leg) {
    const LockedCarrier carrier{plan, advance.data(), plan.leg_start[leg], frames_per_segment};
    LegWalk<LockedCarrier>{carrier, plan, steps}.levels(levels[leg].data());
  }
}

}  // namespace

void portable_steps(const BufferPlan& plan, LegSteps& out) {
  std::array<PaddedLevels, 3> levels;
  walk_legs(plan, levels);
  for (std::size_t leg = 0; leg < levels.size(); ++leg) {
    std::memcpy(out[leg].data(), levels[leg].data(), kFramesPerBuffer);
  }
}

void synthesize_portable(const BufferPlan& plan, StereoFrame* frames) {
  std::array<PaddedLevels, 3> levels;
  walk_legs(plan, levels);
  level_steps::mix(levels, plan.gain, frames);
}

}  // namespace zarn::fast_synth
