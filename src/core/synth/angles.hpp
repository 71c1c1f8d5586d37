// Angle patterns (pwm kAngles): each leg switches at fixed phases of the
// fundamental, one quarter-wave of switching angles mirrored to the cycle.
// Internal to the core.
//
// For angles a1 … ak (degrees, ascending in (0, 90)) leg U toggles at 0°,
// each a, 180° − a, 180°, 180° + a and 360° − a: 4k + 2 edges, 2k + 1 rises a
// cycle. Just after 0° it is low for an odd k and high for an even k, so
// that it is high at 90° and low at 270°; V and W run a third and two thirds
// of a cycle on from U, the one phase sequence of every model. An edge at phase x of the fundamental, from the
// leg's phase φ0 at the buffer's start (x > φ0, counted on through the
// cycles), falls (x − φ0) × (44100 / f) frames into the buffer, and is
// rendered as the comparison models render theirs (comparison::edge_table).
// The level a leg holds is carried from buffer to buffer; where the
// pattern at a buffer's start differs from it (a new mode, other angles)
// the leg switches at the buffer's first instant.
#pragma once

#include <span>

#include "synth/synthesizer.hpp"

namespace zarn {

// Throws std::invalid_argument for an angle request the loop cannot render:
// 1 to 32 angles not descending within (0, 90), a fundamental
// positive and below 11025 Hz, a start phase in [0, 1), |gain| at most kMaxGain.
void check_angle_request(const SynthRequest& request, double start_phase);

// Each leg's level (0 to 5000) frame by frame for any number of frames from
// one start, and the state after them: the definition of the model and the
// path every front end takes.
CarrierState angle_leg_levels(std::span<LegLevels> levels, const SynthRequest& request, double start_phase,
                              const CarrierState& carrier);

// One buffer's sound from those levels, mixed as every model's, and the state after it.
CarrierState synthesize_angle_buffer(BufferFrames frames, const SynthRequest& request, double start_phase,
                                     const CarrierState& carrier);

}  // namespace zarn
