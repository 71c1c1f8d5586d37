// The free carrier: its fast path against the reference loop, its own sine,
// and the sound it makes measured as a physicist would (the spectrum's lines,
// the pulses counted from the legs' switchings, runs cut into ticks).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "synth/free_carrier.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {
namespace {

using Buffer = std::array<StereoFrame, kFramesPerBuffer>;

std::string describe(const SynthRequest& r, double phase, const CarrierState& c) {
  return "fc=" + std::to_string(r.carrier.hz) + " dither=" + std::to_string(r.carrier.dither) +
         " m=" + std::to_string(r.modulation) + " gain=" + std::to_string(r.gain) +
         " f=" + std::to_string(r.fundamental_hz) + " P=" + std::to_string(phase) +
         " start=" + std::to_string(c.segment_start) + " length=" + std::to_string(c.segment_length);
}

// The fast path gives the reference's frames and state, on requests across
// and beyond the drives' ranges, from states carried over by either.
TEST(FreeCarrierFastPath, GivesTheReferencesFramesAndStateOnManyRequests) {
  std::mt19937_64 random(20);
  std::uniform_real_distribution<double> unit(0, 1);
  CarrierState carried{};
  for (int i = 0; i < 3000; ++i) {
    SynthRequest request{0, 0.999 * unit(random), (unit(random) * 2 - 1) * kMaxGain, 0, {}};
    // Fundamentals from 0 to 300 Hz, carriers from 1 Hz to just below 11025, some dithered.
    request.fundamental_hz = i % 7 == 0 ? 0 : 300 * unit(random) * unit(random);
    request.carrier.hz = i % 11 == 0 ? 11024.999 : 1 + 4000 * unit(random) * unit(random);
    if (i % 3 == 0) request.carrier = {request.carrier.hz, 0.4999 * unit(random), random()};
    if (i % 5 == 0) request.modulation = 0;
    const double phase = unit(random);
    Buffer expected;
    Buffer actual;
    actual.fill({0x5A5A, 0x5A5A});
    const CarrierState expected_state = synthesize_free_reference(expected, request, phase, carried);
    const CarrierState actual_state = synthesize_free_buffer(actual, request, phase, carried);
    for (std::size_t n = 0; n < expected.size(); ++n) {
      ASSERT_TRUE(expected[n] == actual[n]) << describe(request, phase, carried) << ": frame " << n << " is {"
                                            << actual[n].left << ", " << actual[n].right << "}, reference {"
                                            << expected[n].left << ", " << expected[n].right << "}";
    }
    ASSERT_EQ(actual_state, expected_state) << describe(request, phase, carried);
    ASSERT_EQ(next_carrier(request, phase, carried), expected_state) << describe(request, phase, carried);
    carried = i % 13 == 0 ? CarrierState{} : expected_state;
  }
}

}  // namespace
}  // namespace zarn
