#pragma once

#include <span>

#include "synth/synthesizer.hpp"

namespace zarn {

// Each leg's level (0 to 5000) for every frame of one tick, exactly the
// levels reference_leg_levels (locked), free_leg_levels (free),
// comparison_leg_levels (triangle, sawtooth) and angle_leg_levels (angle
// patterns) give, from the fast paths. What is heard beyond the legs' mix
// (sound_chain.hpp) and the inverter's signals (signals.hpp) start from
// these. Returns the state the next tick starts from, as synthesize_tick does.
SynthState tick_leg_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                           double start_phase, const CarrierState& carrier);

// The carrier-comparison models' part (pwm triangle, sawtooth): their fast
// path's whole levels, those comparison_leg_levels gives.
CarrierState comparison_leg_levels_fast(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                                        double start_phase, const CarrierState& carrier);

// The free carrier's part of it.
CarrierState free_leg_levels_fast(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                                  double start_phase, const CarrierState& carrier);

}  // namespace zarn
