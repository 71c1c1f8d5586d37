// The page's SIMD core module against its portable kernel and the reference
// loop, under Node: the same random and chained requests the native kernels'
// test draws (tests/synth_fast_test.cpp), every frame and the phase compared
// bit for bit; then each kernel's time a buffer across the built-in drive's
// modes, printed with the SIMD kernel's speed-up. Exits 1 on the first
// difference, naming the request.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "drive/drive_definition.hpp"
#include "drive/drive_model.hpp"
#include "support/random_requests.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {
namespace {

using namespace test;  // the requests both kernels' tests draw

using Buffer = std::array<StereoFrame, kFramesPerBuffer>;

// The kernels' samples and phase against the reference's; false (after
// printing the request) when any differ.
bool same_bits(const SynthRequest& request, double phase) {
  Buffer expected;
  const double expected_phase = synthesize_buffer_reference(expected, request, phase);
  for (const SynthKernel kernel : {SynthKernel::kPortable, SynthKernel::kSimd128}) {
    Buffer actual;
    actual.fill({0x5A5A, 0x5A5A});
    const double actual_phase = synthesize_buffer_with(kernel, actual, request, phase);
    const auto at = std::mismatch(expected.begin(), expected.end(), actual.begin(),
                                  [](const StereoFrame& a, const StereoFrame& b) { return a == b; });
    // Emscripten's libc++ has no std::bit_cast.
    if (at.first != expected.end() || std::memcmp(&actual_phase, &expected_phase, sizeof(double)) != 0) {
      std::printf("%s kernel differs from the reference: N=%d m=%.17g gain=%.17g f=%.17g phase=%.17g, frame %td\n",
                  kernel == SynthKernel::kSimd128 ? "SIMD" : "portable", request.segments_per_cycle,
                  request.modulation, request.gain, request.fundamental_hz, phase, at.first - expected.begin());
      return false;
    }
  }
  return true;
}

bool random_requests() {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> gain(-kMaxGain, kMaxGain);
  for (int n = 1; n <= 100; ++n) {
    for (int i = 0; i < 6; ++i) {
      if (!same_bits({n, random_modulation(rng), gain(rng), random_frequency(rng)}, random_start_phase(rng))) {
        return false;
      }
    }
  }
  return true;
}

// Chains of buffers through and beyond each mode's range, each starting where the last ended.
bool chains() {
  std::mt19937_64 rng(20261225);
  std::uniform_real_distribution<double> gain(-kMaxGain, kMaxGain);
  for (const RequestChain& chain : kRequestChains) {
    std::uniform_real_distribution<double> hz(chain.lowest_hz, chain.highest_hz);
    double phase = random_start_phase(rng);
    for (int buffer = 0; buffer < 60; ++buffer) {
      const SynthRequest request{chain.segments, random_modulation(rng), gain(rng), hz(rng)};
      if (!same_bits(request, phase)) return false;
      phase = next_phase(phase, request.fundamental_hz);
    }
  }
  return true;
}

// Microseconds a buffer of a kernel over the requests, best of five passes.
double micros_per_buffer(SynthKernel kernel, const std::vector<SynthRequest>& requests) {
  Buffer frames;
  double best = 1e30;
  for (int pass = 0; pass < 5; ++pass) {
    double phase = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; ++round) {
      for (const SynthRequest& request : requests) phase = synthesize_buffer_with(kernel, frames, request, phase);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds * 1e6 / (20.0 * static_cast<double>(requests.size())));
  }
  return best;
}

// Each segment count of the built-in drive at full power across its speeds,
// then the highest carriers a definition may ask for, against the page's aim
// of 2000x real time (25 us a buffer): N = 100 locked at 6 to 12.5 kHz, and
// free at 11 kHz.
void speeds() {
  const DriveDefinition& drive = builtin_drive();
  std::printf("%-6s %12s %12s %9s\n", "N", "portable us", "SIMD us", "speed-up");
  for (std::size_t i = 0; i < drive.modes.size(); ++i) {
    const int segments = drive.modes[i].segments;
    if (segments == 0 || (i > 0 && drive.modes[i - 1].segments == segments)) continue;
    std::size_t last = i;
    while (last + 1 < drive.modes.size() && drive.modes[last + 1].segments == segments) ++last;
    const double low = drive.modes[i].from_speed;
    const double high = last + 1 < drive.modes.size() ? drive.modes[last + 1].from_speed : top_speed(drive);
    std::vector<SynthRequest> requests;
    for (int k = 0; k < 16; ++k) {
      requests.push_back(plan_drive_tick(drive, low + (high - low) * (k + 0.5) / 16, drive.lever_min()).request);
    }
    const double portable = micros_per_buffer(SynthKernel::kPortable, requests);
    const double simd = micros_per_buffer(SynthKernel::kSimd128, requests);
    std::printf("%-6d %12.2f %12.2f %8.2fx\n", segments, portable, simd, portable / simd);
  }
  std::vector<SynthRequest> high;
  for (int k = 0; k < 16; ++k) high.push_back({100, 0.3 + 0.6 * (k + 0.5) / 16, 1.0, 60 + 65.0 * (k + 0.5) / 16});
  const double portable = micros_per_buffer(SynthKernel::kPortable, high);
  const double simd = micros_per_buffer(SynthKernel::kSimd128, high);
  std::printf("%-6s %12.2f %12.2f %8.2fx  (6-12.5 kHz; the SIMD kernel at %.0fx real time, the aim 2000x)\n", "100",
              portable, simd, portable / simd, 0.05e6 / simd);
  // A free carrier has one path in both modules: 11 kHz, steady and dithered by 49 %, its state carried.
  for (const double dither : {0.0, 0.49}) {
    std::vector<SynthRequest> free;
    for (int k = 0; k < 16; ++k) free.push_back({0, k / 32.0, 1.0, 60.0 * k / 16, {11000, dither, 20}});
    Buffer frames;
    double best = 1e30;
    for (int pass = 0; pass < 5; ++pass) {
      double phase = 0;
      CarrierState carrier;
      const auto start = std::chrono::steady_clock::now();
      for (int round = 0; round < 20; ++round) {
        for (const SynthRequest& request : free) {
          carrier = synthesize_free_buffer(frames, request, phase, carrier);
          phase = next_phase(phase, request.fundamental_hz);
        }
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, seconds * 1e6 / (20.0 * static_cast<double>(free.size())));
    }
    std::printf("free 11 kHz%s: %.2f us a buffer (%.0fx real time, the aim 2000x)\n", dither > 0 ? ", dither 49%" : "",
                best, 0.05e6 / best);
  }
}

}  // namespace
}  // namespace zarn

int main() {
  if (!zarn::synth_kernel_available(zarn::SynthKernel::kSimd128)) {
    std::printf("this module has no SIMD kernel\n");
    return 1;
  }
  if (!zarn::random_requests() || !zarn::chains()) return 1;
  std::printf("SIMD and portable kernels: the reference's bits on 600 random requests and 540 chained buffers\n");
  zarn::speeds();
  return 0;
}
