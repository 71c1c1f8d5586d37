#pragma once

// What the benchmark's families share: a buffer's time as seconds of sound a
// second, the two ways of running a family's requests buffer after buffer,
// the example drives, and each family's rows (registered in the order
// synth_bench.cpp calls them, which is the order they print in).
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "drive/drive_definition.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {

inline constexpr double kBufferSeconds = 0.05;
inline constexpr int kSpeedsPerMode = 16;  // requests sampled across a mode's speed range

inline void report_real_time(benchmark::State& state, double seconds_per_iteration) {
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds_per_iteration,
                                                     benchmark::Counter::kIsRate);
}

// Buffers of the requests in turn, the phase carried from each to the next.
template <class Synthesize>
void bm_requests(benchmark::State& state, const std::vector<SynthRequest>& requests, Synthesize synthesize) {
  std::array<StereoFrame, kFramesPerBuffer> frames;
  double phase = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    phase = synthesize(frames, requests[next], phase);
    next = (next + 1) % requests.size();
    benchmark::DoNotOptimize(frames.data());
  }
  report_real_time(state, kBufferSeconds);
}

// A model with a carrier state of its own (free carrier, comparison, angles):
// its buffers one after another, state and phase carried as the drive carries them.
template <class Synthesize>
void bm_carried(benchmark::State& state, const std::vector<SynthRequest>& requests, Synthesize synthesize) {
  std::array<StereoFrame, kFramesPerBuffer> frames;
  double phase = 0;
  CarrierState carrier;
  std::size_t next = 0;
  for (auto _ : state) {
    carrier = synthesize(frames, requests[next], phase, carrier);
    phase = next_phase(phase, requests[next].fundamental_hz);
    next = (next + 1) % requests.size();
    benchmark::DoNotOptimize(frames.data());
  }
  report_real_time(state, kBufferSeconds);
}

// The example drives of drives/ but the built-in, by file stem, loaded once for the whole run.
const std::vector<std::pair<std::string, DriveDefinition>>& example_drives();

// carrier_bench.cpp: the segments kernels (buffer/, drive/), free carriers (free/), the highest carriers (high/).
void register_buffer_rows();
void register_free_rows();
void register_high_rows();
// comparison_bench.cpp: the carrier-comparison models, three-level legs and angle patterns.
void register_comparison_rows();
// run_bench.cpp: what is heard (sound/), the C library's stream, whole renders, the live tick.
void register_sound_rows();
void register_run_rows();

}  // namespace zarn
