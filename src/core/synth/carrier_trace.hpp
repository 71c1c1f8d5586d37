#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/synthesizer.hpp"

// What the legs are switched by, frame by frame, for the views that draw it
// behind the legs: the carrier and the references of the comparison models,
// the segment grid of the segments model.
namespace zarn {

struct CarrierTrace {
  // Comparison models: each leg's carrier (-1 … 1; a locked one is the leg's
  // own) and its reference (m × sine, natural, or held through the piece,
  // regular), the very values the legs are compared from. Segments and
  // angle patterns: 0.
  std::array<double, 3> carrier;
  std::array<double, 3> reference;
  // A three-level leg's second sub-leg's carrier (the first is `carrier`:
  // unipolar c/2 + 1/2 and c/2 - 1/2, dipolar c - 1/2 and c + 1/2); a
  // two-level leg's own again.
  std::array<double, 3> second_carrier;
  // A locked segments request: the segment under way, ⌊phase × segments⌋
  // counted from the tick's start phase; else -1 (a free carrier's
  // segments have no grid in phase, an angle pattern none at all).
  std::int64_t segment;
};

// One tick's trace of a request from its start phase and carrier state, as
// the tick's legs (tick_leg_levels) are made from them. Checks the request
// as the synthesis does.
void tick_carrier_trace(std::span<CarrierTrace, kFramesPerBuffer> trace, const SynthRequest& request,
                        double start_phase, const CarrierState& carrier);

}  // namespace zarn
