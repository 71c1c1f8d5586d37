// The segments kernels on the built-in's modes (reference, portable, fastest)
// and on every mode of the example drives; free-running carriers of 500 Hz to
// 2 kHz; the highest carriers a definition may ask for.
#include <algorithm>
#include <string>
#include <vector>

#include "bench.hpp"
#include "drive/drive_model.hpp"

namespace zarn {
namespace {

// One benchmark row's stretch of speed: mode_ranges cuts a drive into these and requests_across
// turns one into planned requests. Rows keep a copy of the range, but `drive` only points at the
// definition, which must outlive the benchmark run, since rows execute long after they are
// registered.
struct ModeRange {
  const DriveDefinition* drive;
  std::string name;
  int segments;
  double lowest_speed;   // the mode's threshold
  double highest_speed;  // the next mode's threshold, or the full-power limit
};

// Full power through each mode of a drive, or through each run of modes with
// one segment count (the built-in's nine asynchronous steps are one, 54).
std::vector<ModeRange> mode_ranges(const DriveDefinition& drive, bool by_segments) {
  std::vector<ModeRange> ranges;
  for (std::size_t i = 0; i < drive.modes.size(); ++i) {
    const ModeDefinition& mode = drive.modes[i];
    // A mode has no end of its own: it lasts until the next one's threshold, and the last until
    // the top speed. This relies on the modes standing in rising order of from_speed.
    const double end = i + 1 < drive.modes.size() ? drive.modes[i + 1].from_speed : top_speed(drive);
    // Only neighbours merge, as just the last range is compared. The merged range keeps the first
    // mode's name and threshold and moves its end up; a segment count that returns after another
    // one starts a new range.
    if (by_segments && !ranges.empty() && ranges.back().segments == mode.segments) {
      ranges.back().highest_speed = end;
      continue;
    }
    // The limit matters when the next mode's threshold lies above the top speed; for the last mode
    // `end` is the top speed already.
    ranges.push_back({&drive, mode.powering_name, mode.segments, mode.from_speed, std::min(end, top_speed(drive))});
  }
  return ranges;
}

std::vector<SynthRequest> requests_across(const ModeRange& mode) {
  std::vector<SynthRequest> requests;
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    // Midpoints of 16 equal slices: a mode from 0 to 16 gives 0.5, 1.5 up to 15.5. The planner is
    // given the speed and not the mode, so samples keep off the thresholds, where a neighbouring
    // mode could be picked.
    const double speed = mode.lowest_speed + (mode.highest_speed - mode.lowest_speed) * (i + 0.5) / kSpeedsPerMode;
    requests.push_back(plan_drive_tick(*mode.drive, speed, mode.drive->lever_min()).request);
  }
  return requests;
}

// The requests are planned before bm_requests enters its timed loop, so a row measures synthesis
// and not planning.
template <class Synthesize>
void bm_buffer(benchmark::State& state, const ModeRange& mode, Synthesize synthesize) {
  bm_requests(state, requests_across(mode), synthesize);
}

// A free carrier under a rising fundamental: 0 to 60 Hz, the modulation with it.
std::vector<SynthRequest> free_requests(double carrier_hz, double dither) {
  std::vector<SynthRequest> requests;
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    // No half step here, so the first request is standstill at 0 Hz; the last, i = 15, is 56.25 Hz
    // with a modulation of 56.25 / 120 = 0.469.
    const double f = 60.0 * i / kSpeedsPerMode;
    requests.push_back({0, f / 120, 1.0, f, {carrier_hz, dither, 20}});
  }
  return requests;
}

// A locked carrier of N = 100 from 6 to 12.5 kHz: fundamentals of 60 to
// 125 Hz, the modulation rising with them.
std::vector<SynthRequest> high_locked_requests() {
  std::vector<SynthRequest> requests;
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    // The half step keeps inside the ends: 62.0 Hz at i = 0 and 123.0 Hz at i = 15, which times
    // 100 is a carrier of about 6.2 to 12.3 kHz.
    const double f = 60 + 65.0 * (i + 0.5) / kSpeedsPerMode;
    requests.push_back({100, 0.3 + 0.6 * (i + 0.5) / kSpeedsPerMode, 1.0, f});
  }
  return requests;
}

}  // namespace

void register_buffer_rows() {
  static const std::vector<ModeRange> builtin_modes = mode_ranges(builtin_drive(), true);
  for (const ModeRange& mode : builtin_modes) {
    const std::string n = std::to_string(mode.segments);
    // The lambda copies `mode`, as it runs after this loop has ended. The "buffer/" prefix is what
    // AimReporter looks for to hold a row to the 6000x aim.
    benchmark::RegisterBenchmark(("buffer/reference/N=" + n).c_str(), [mode](benchmark::State& state) {
      bm_buffer(state, mode, synthesize_buffer_reference);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("buffer/portable/N=" + n).c_str(), [mode](benchmark::State& state) {
      // The wrapper fixes the kernel, leaving the three arguments bm_requests passes.
      bm_buffer(state, mode, [](BufferFrames frames, const SynthRequest& request, double phase) {
        return synthesize_buffer_with(SynthKernel::kPortable, frames, request, phase);
      });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("buffer/fast/N=" + n).c_str(), [mode](benchmark::State& state) {
      bm_buffer(state, mode, synthesize_buffer);
    })->Unit(benchmark::kMicrosecond);
  }
  for (const auto& [file, drive] : example_drives()) {
    // Unmerged, since each row is named after its own mode.
    for (const ModeRange& mode : mode_ranges(drive, false)) {
      // Zero segments means a free-running carrier, whose state must pass from buffer to buffer
      // along with the phase, hence bm_carried.
      if (mode.segments == 0) {
        const std::string name = "drive/" + file + "/" + mode.name + " (free carrier)";
        benchmark::RegisterBenchmark(name.c_str(), [mode](benchmark::State& state) {
          bm_carried(state, requests_across(mode), synthesize_free_buffer);
        })->Unit(benchmark::kMicrosecond);
        continue;
      }
      const std::string name = "drive/" + file + "/" + mode.name + " (N=" + std::to_string(mode.segments) + ")";
      benchmark::RegisterBenchmark(name.c_str(), [mode](benchmark::State& state) {
        bm_buffer(state, mode, synthesize_buffer);
      })->Unit(benchmark::kMicrosecond);
    }
  }
}

void register_free_rows() {
  for (const double hz : {500.0, 1000.0, 2000.0}) {
    for (const double dither : {0.0, 0.2}) {
      // The cast drops the decimals std::to_string gives a double. The dither text is fixed, so it
      // has to change together with the 0.2 above.
      const std::string name = "free/" + std::to_string(static_cast<int>(hz)) + " Hz" +
                               (dither > 0 ? ", dither 20%" : "");
      benchmark::RegisterBenchmark(name.c_str(), [hz, dither](benchmark::State& state) {
        bm_carried(state, free_requests(hz, dither), synthesize_free_buffer);
      })->Unit(benchmark::kMicrosecond);
    }
  }
}

void register_high_rows() {
  for (const double hz : {5000.0, 8000.0, 11000.0}) {
    for (const double dither : {0.0, 0.49}) {
      // Same requests and synthesis as the free rows; the "high/" prefix makes AimReporter apply
      // 6000x instead of 3000x.
      const std::string name = "high/free " + std::to_string(static_cast<int>(hz)) + " Hz" +
                               (dither > 0 ? ", dither 49%" : "");
      benchmark::RegisterBenchmark(name.c_str(), [hz, dither](benchmark::State& state) {
        bm_carried(state, free_requests(hz, dither), synthesize_free_buffer);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("high/locked N=100, 6-12.5 kHz, fast", [](benchmark::State& state) {
    bm_requests(state, high_locked_requests(), synthesize_buffer);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("high/locked N=100, 6-12.5 kHz, portable", [](benchmark::State& state) {
    // The same requests as the row before, so the two differ in the kernel alone.
    bm_requests(state, high_locked_requests(), [](BufferFrames frames, const SynthRequest& request, double phase) {
      return synthesize_buffer_with(SynthKernel::kPortable, frames, request, phase);
    });
  })->Unit(benchmark::kMicrosecond);
}

}  // namespace zarn
