#pragma once

#include <cstdint>
#include <span>

#include "synth/stream_format.hpp"

namespace zarn {

// What the drive asks of one buffer of sound.
struct SynthRequest {
  std::int32_t segments_per_cycle;  // carrier segments per fundamental cycle
  double modulation;                // scales every segment's duty: 0 up to but excluding 1
  double gain;                      // signed output gain
  double fundamental_hz;            // fundamental frequency, hertz
};

using BufferFrames = std::span<StereoFrame, kFramesPerBuffer>;

// Largest |gain| for which the loudest mix (15000) still fits in 16 bits.
inline constexpr double kMaxGain = 32767.0 / 15000.0;

// Throws std::invalid_argument, naming the value, for a request the
// synthesiser cannot render without leaving its table or wrapping a sample:
// segments below 1, a fundamental that is not positive and finite, a start
// phase outside [0, 1), a modulation that is negative or not finite, or a
// |gain| above kMaxGain.
void check_request(const SynthRequest& request, double start_phase);

// The phase at which the buffer after one starting at start_phase begins.
double next_phase(double start_phase, double fundamental_hz);

// Writes one buffer of three-phase PWM inverter sound starting at the
// fundamental's start_phase (cycles, [0, 1)) and returns the phase at which
// the next buffer starts. Checks the request first and writes nothing if it
// is rejected.
double synthesize_buffer(BufferFrames frames, const SynthRequest& request, double start_phase);

}  // namespace zarn
