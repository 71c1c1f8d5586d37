#include "synth/leg_levels.hpp"

#include "synth/fast_kernel.hpp"
#include "synth/level_steps.hpp"

namespace zarn {

SynthState tick_leg_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                           double start_phase, const CarrierState& carrier) {
  if (request.pwm != PwmModel::kSegments) {
    const CarrierState after = comparison_leg_levels_fast(levels, request, start_phase, carrier);
    return {next_phase(start_phase, request.fundamental_hz), after};
  }
  if (request.free_carrier()) {
    const CarrierState after = free_leg_levels_fast(levels, request, start_phase, carrier);
    return {next_phase(start_phase, request.fundamental_hz), after};
  }
  check_request(request, start_phase);
  fast_synth::LegSteps steps;
  fast_synth::portable_steps(fast_synth::plan_buffer(request, start_phase), steps);
  level_steps::to_levels(steps, levels);
  return {next_phase(start_phase, request.fundamental_hz), next_carrier(request, start_phase, carrier)};
}

}  // namespace zarn
