// The portable kernel: the shared model one frame at a time, on any processor.
#include <array>
#include <cstddef>

#include "synth/fast_kernel.hpp"

namespace zarn::fast_synth {

namespace {

ZARN_KERNEL_INLINE double ramp_levels(double a, bool on, const BufferPlan& plan) {
  // The caller found c in (-1, 16), so the index is 0 … 15.
  const int k = static_cast<int>(ramp_count(a, plan.f, plan.nd));
  return (on ? edge_rise_table : edge_fall_table)[static_cast<std::size_t>(k)];
}

ZARN_KERNEL_INLINE double leg_level(double raw, const Segment& seg, const BufferPlan& plan) {
  const auto state = classify_leg(raw, seg.width, seg.half_duty, seg.width > 0, LaneConstants<double>(plan));
  return state.in_ramp ? ramp_levels(state.a, state.on, plan) : state.steady;
}

ZARN_KERNEL_INLINE double leg_level_at(const BufferPlan& plan, int leg, double g) {
  const auto at = segment_position(plan.leg_start[static_cast<std::size_t>(leg)], g, plan.nd);
  return leg_level(at.x, segment_at(plan, static_cast<std::size_t>(at.segment)), plan);
}

}  // namespace

void synthesize_portable(const BufferPlan& plan, StereoFrame* frames) {
  for (int n = 0; n < kFramesPerBuffer; ++n) {
    const double g = plan.f * (n * kSecondsPerFrame);
    const std::array<double, 3> level{leg_level_at(plan, 0, g), leg_level_at(plan, 1, g), leg_level_at(plan, 2, g)};
    double left;
    double right;
    mix(level, plan.gain, left, right);
    frames[n] = {to_sample(left), to_sample(right)};
  }
}

}  // namespace zarn::fast_synth
