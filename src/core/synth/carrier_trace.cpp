/*
 * Retells frame by frame what the legs are switched by, without making any sound. The request's
 * pwm picks the path: segments give a segment number, an angle pattern gives only the marker -1,
 * and a comparison has each leg's carrier walked piece by piece with the Carrier class the
 * synthesis uses. The walk works on its own copy of the carrier state, so tracing uses up no draws
 * of the caller's.
 */
#include "synth/carrier_trace.hpp"

#include <algorithm>
#include <cmath>

#include "synth/comparison.hpp"

namespace zarn {

void tick_carrier_trace(std::span<CarrierTrace, kFramesPerBuffer> trace, const SynthRequest& request,
                        double start_phase, const CarrierState& carrier) {
  if (request.pwm == PwmModel::kSegments) {
    if (request.free_carrier()) {
      check_free_request(request, start_phase);
    } else {
      check_request(request, start_phase);
    }
    const double segments = request.segments_per_cycle;
    for (std::size_t n = 0; n < trace.size(); ++n) {
      const double phase = start_phase + request.fundamental_hz * static_cast<double>(n) / kSampleRate;
      trace[n] = {{}, {}, {}, request.free_carrier() ? -1 : static_cast<std::int64_t>(std::floor(phase * segments))};
    }
    return;
  }
  if (request.pwm == PwmModel::kAngles) {  // its edges are at the pattern's phases: nothing behind them
    std::fill(trace.begin(), trace.end(), CarrierTrace{{}, {}, {}, -1});
    return;
  }
  using namespace comparison;
  check_comparison_request(request, start_phase);
  const auto frames = static_cast<std::int64_t>(trace.size());
  const Plan plan = plan_of(request, start_phase);
  const bool three = request.levels == 3;
  const std::array<CarrierMap, 2> maps =
      three ? sub_carriers(request.three_level) : std::array<CarrierMap, 2>{CarrierMap{1, 0}, CarrierMap{1, 0}};
  for (std::size_t leg = 0; leg < 3; ++leg) {
    Carrier walk(request, plan.leg_phase[leg], carrier, frames);
    for (bool more = true; more; more = walk.advance()) {
      const Piece& piece = walk.piece();
      // A piece fills the frames from its begin up to but not including its end, so a frame on a
      // peak takes the next piece's values: a piece from 24.5 to 73.5 fills frames 25 to 73.
      const double until = std::min(piece.end, static_cast<double>(frames));
      for (double n = std::ceil(std::max(piece.begin, 0.0)); n < until; ++n) {
        CarrierTrace& at = trace[static_cast<std::size_t>(n)];
        const double c = piece.c_begin + piece.slope * (n - piece.begin);
        at.carrier[leg] = c * maps[0].scale + maps[0].shift;
        at.second_carrier[leg] = c * maps[1].scale + maps[1].shift;
        at.reference[leg] = plan.natural ? natural_at(plan, leg, n) : piece.held;
        at.segment = -1;
      }
    }
  }
}

}  // namespace zarn
