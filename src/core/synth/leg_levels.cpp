/*
 * Sends one tick to the fast path for its pulse model and carrier, and returns the advanced phase
 * with the carrier state the next tick starts from.
 */
#include "synth/leg_levels.hpp"

#include "synth/angles.hpp"
#include "synth/fast_kernel.hpp"
#include "synth/level_steps.hpp"

namespace zarn {

SynthState tick_leg_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                           double start_phase, const CarrierState& carrier) {
  const double phase = next_phase(start_phase, request.fundamental_hz);
  if (request.pwm == PwmModel::kAngles) return {phase, angle_leg_levels(levels, request, start_phase, carrier)};
  if (request.pwm != PwmModel::kSegments) {
    return {phase, comparison_leg_levels_fast(levels, request, start_phase, carrier)};
  }
  if (request.free_carrier()) return {phase, free_leg_levels_fast(levels, request, start_phase, carrier)};
  // Only segment patterns without a free carrier get this far.
  check_request(request, start_phase);
  fast_synth::LegSteps steps;
  const fast_synth::BufferPlan plan = fast_synth::plan_buffer(request, start_phase);
#if ZARN_HAS_AVX2_KERNEL
  // Asked once, on the first call to get here; later ticks reuse the answer.
  static const bool avx2 = synth_kernel_available(SynthKernel::kAvx2);
  if (avx2) {
    fast_synth::avx2_steps(plan, steps);
  } else {
    fast_synth::portable_steps(plan, steps);
  }
#else
  fast_synth::portable_steps(plan, steps);
#endif
  // Both kernels leave whole steps of 250, so 20 steps become level 5000.
  level_steps::to_levels(steps, levels);
  return {phase, next_carrier(request, start_phase, carrier)};
}

}  // namespace zarn
