// The fast synthesiser's entry points: the plan of a buffer, made once for
// either kernel, and the choice of kernel.
#include "synth/angles.hpp"
#include "synth/fast_kernel.hpp"
#include "synth/monotone_search.hpp"
#include "synth/pulse_table.hpp"

namespace zarn {

namespace fast_synth {

// Gathers what a kernel needs for one buffer, including limits that let it compare where it would
// otherwise divide or count. The plan holds a raw pointer into the pulse table, so the table must
// outlive it.
BufferPlan plan_buffer(const SynthRequest& request, double start_phase) {
  BufferPlan plan;
  plan.table = get_pulse_table(request.segments_per_cycle).data();
  plan.nd = request.segments_per_cycle;
  plan.m = request.modulation;
  plan.f = request.fundamental_hz;
  plan.gain = request.gain;
  // The sums are not wrapped, so a later leg may start beyond a whole cycle.
  plan.leg_start = {start_phase, start_phase + kOneThird, start_phase + kTwoThirds};
  const double f = plan.f;
  const double nd = plan.nd;
  // Rounding can put the product slightly off the point where the division test changes, so it is
  // only the first guess; the search finds the exact least x.
  plan.snap_below = monotone::least_where([f](double x) { return !(x / f < kSnapToZero); }, kSnapToZero * f);
  const double segments_per_sample = f * nd / 44100;  // only the estimates use it
  // With f = 441 and nd = 10 a sample spans 0.1 segments, so this search starts at 0.4.
  plan.ramp_from =
      monotone::least_where([f, nd](double a) { return ramp_count(a, f, nd) > -1.0; }, 0.5 - segments_per_sample);
  // The first value past the ramp: the ramp holds for ramp_from <= a < ramp_until.
  plan.ramp_until = monotone::least_where([f, nd](double a) { return !(ramp_count(a, f, nd) < kRampSamples); },
                                0.5 + kRampSamples * segments_per_sample);
  return plan;
}

}  // namespace fast_synth

bool synth_kernel_available(SynthKernel kernel) {
  switch (kernel) {
    case SynthKernel::kPortable:
      return true;
    case SynthKernel::kAvx2:
#if ZARN_HAS_AVX2_KERNEL
      return fast_synth::cpu_supports_avx2();
#else
      return false;
#endif
    case SynthKernel::kSimd128:
      return ZARN_HAS_SIMD128_KERNEL != 0;  // the module is loaded only where the engine has SIMD
  }
  return false;
}

double synthesize_buffer_with([[maybe_unused]] SynthKernel kernel, BufferFrames frames,
                              const SynthRequest& request, double start_phase) {
  check_request(request, start_phase);
  const fast_synth::BufferPlan plan = fast_synth::plan_buffer(request, start_phase);
#if ZARN_HAS_AVX2_KERNEL
  if (kernel == SynthKernel::kAvx2) {
    fast_synth::synthesize_avx2(plan, frames.data());
    return next_phase(start_phase, plan.f);
  }
#endif
#if ZARN_HAS_SIMD128_KERNEL
  if (kernel == SynthKernel::kSimd128) {
    fast_synth::synthesize_simd128(plan, frames.data());
    return next_phase(start_phase, plan.f);
  }
#endif
  fast_synth::synthesize_portable(plan, frames.data());
  return next_phase(start_phase, plan.f);
}

double synthesize_buffer(BufferFrames frames, const SynthRequest& request, double start_phase) {
  static const SynthKernel fastest = synth_kernel_available(SynthKernel::kAvx2)      ? SynthKernel::kAvx2
                                     : synth_kernel_available(SynthKernel::kSimd128) ? SynthKernel::kSimd128
                                                                                      : SynthKernel::kPortable;
  return synthesize_buffer_with(fastest, frames, request, start_phase);
}

// A free carrier has one path on every processor (kernel_free.cpp); a locked one the fastest kernel.
SynthState synthesize_tick(BufferFrames frames, const SynthRequest& request, double start_phase,
                           const CarrierState& carrier) {
  const double phase = next_phase(start_phase, request.fundamental_hz);
  if (request.pwm == PwmModel::kAngles) return {phase, synthesize_angle_buffer(frames, request, start_phase, carrier)};
  if (request.pwm != PwmModel::kSegments) {
    return {phase, synthesize_comparison_buffer(frames, request, start_phase, carrier)};
  }
  if (request.free_carrier()) return {phase, synthesize_free_buffer(frames, request, start_phase, carrier)};
  // A locked buffer walks no segment: its carrier state after is next_carrier's at once.
  synthesize_buffer(frames, request, start_phase);
  return {phase, next_carrier(request, start_phase, carrier)};
}

}  // namespace zarn
