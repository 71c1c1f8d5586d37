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

// The kernels behind synthesize_buffer, which takes the fastest this machine
// runs. Every kernel gives exactly the reference loop's samples and phase.
enum class SynthKernel {
  kPortable,  // plain C++, any processor
  kAvx2,      // four frames at a time with AVX2, x86-64 only
};

bool synth_kernel_available(SynthKernel kernel);

// synthesize_buffer on a chosen kernel, which must be available: the tests
// and the benchmark run each one.
double synthesize_buffer_with(SynthKernel kernel, BufferFrames frames, const SynthRequest& request,
                              double start_phase);

// The same sound from the plain loop that mirrors the sound model step by
// step: the readable definition the fast kernels are tested against.
double synthesize_buffer_reference(BufferFrames frames, const SynthRequest& request, double start_phase);

}  // namespace zarn
