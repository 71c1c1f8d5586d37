// Synthesis speed per 50 ms buffer for each segment count the built-in drive
// uses, on the reference loop, the portable kernel and the default (fastest)
// one; each mode of every example drive in drives/ on the default kernel;
// free-running carriers of 500 Hz to 2 kHz, steady and dithered; the highest
// carriers a definition may ask for (free up to 11 025 Hz, dithered by up to
// 49 %; N = 100 locked at 6 to 12.5 kHz), on the default and the portable
// kernel; the C library's stream at 44 100 and 48 000 Hz; whole renders on
// one thread and on all; the live tick's time; the carrier-comparison models
// (triangle, sawtooth; natural, regular; N = 1 to 99, overmodulated, square,
// randomly modulated).
// "x_real_time" is seconds of sound made per second; a last table sets each
// buffer time against its aim: 6000x real time on one core for the built-in's
// modes and the highest carriers, 3000x for the examples' and the free
// carriers up to 2 kHz; then the 48 kHz stream's time against 2.5x the
// 44 100 Hz stream's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include <zarn/zarn.h>

#include "drive/drive_definition.hpp"
#include "drive/drive_model.hpp"
#include "render/audio_file.hpp"
#include "drive/lever_script.hpp"
#include "render/render.hpp"
#include "synth/angles.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {
namespace {

constexpr double kBufferSeconds = 0.05;
constexpr int kSpeedsPerMode = 16;  // requests sampled across a mode's speed range
constexpr double kAimRealTime = 6000;  // every mode of the built-in on one core: 8.33 us a buffer
constexpr double kDriveAimRealTime = 3000;  // every mode of a definition, up to 100 segments
constexpr double kStreamAimRatio = 2.5;      // a 48 kHz stream's time a tick over a 44 100 Hz one's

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
    const double end = i + 1 < drive.modes.size() ? drive.modes[i + 1].from_speed : top_speed(drive);
    if (by_segments && !ranges.empty() && ranges.back().segments == mode.segments) {
      ranges.back().highest_speed = end;
      continue;
    }
    ranges.push_back({&drive, mode.powering_name, mode.segments, mode.from_speed, std::min(end, top_speed(drive))});
  }
  return ranges;
}

std::vector<SynthRequest> requests_across(const ModeRange& mode) {
  std::vector<SynthRequest> requests;
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    const double speed = mode.lowest_speed + (mode.highest_speed - mode.lowest_speed) * (i + 0.5) / kSpeedsPerMode;
    requests.push_back(plan_drive_tick(*mode.drive, speed, mode.drive->lever_min()).request);
  }
  return requests;
}

// The example drives, loaded once for the whole run.
const std::vector<std::pair<std::string, DriveDefinition>>& example_drives() {
  static const auto drives = [] {
    std::vector<std::pair<std::string, DriveDefinition>> loaded;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(ZARN_DRIVES_DIR)) {
      if (entry.path().extension() == ".toml" && entry.path().stem() != "default") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      DriveDefinition drive;
      if (const std::string error = load_drive_definition(text, file.string(), drive); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
      }
      loaded.emplace_back(file.stem().string(), std::move(drive));
    }
    return loaded;
  }();
  return drives;
}

void report_real_time(benchmark::State& state, double seconds_per_iteration) {
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds_per_iteration,
                                                     benchmark::Counter::kIsRate);
}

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

template <class Synthesize>
void bm_buffer(benchmark::State& state, const ModeRange& mode, Synthesize synthesize) {
  bm_requests(state, requests_across(mode), synthesize);
}

// A free carrier's buffers one after another, its state carried from each to
// the next as the drive carries it.
void bm_free_buffer(benchmark::State& state, const std::vector<SynthRequest>& requests) {
  std::array<StereoFrame, kFramesPerBuffer> frames;
  double phase = 0;
  CarrierState carrier;
  std::size_t next = 0;
  for (auto _ : state) {
    carrier = synthesize_free_buffer(frames, requests[next], phase, carrier);
    phase = next_phase(phase, requests[next].fundamental_hz);
    next = (next + 1) % requests.size();
    benchmark::DoNotOptimize(frames.data());
  }
  report_real_time(state, kBufferSeconds);
}

// A free carrier under a rising fundamental: 0 to 60 Hz, the modulation with it.
std::vector<SynthRequest> free_requests(double carrier_hz, double dither) {
  std::vector<SynthRequest> requests;
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    const double f = 60.0 * i / kSpeedsPerMode;
    requests.push_back({0, f / 120, 1.0, f, {carrier_hz, dither, 20}});
  }
  return requests;
}

// A carrier-comparison model's buffers one after another, its state and
// phase carried as the drive carries them.
void bm_comparison_buffer(benchmark::State& state, const std::vector<SynthRequest>& requests) {
  std::array<StereoFrame, kFramesPerBuffer> frames;
  double phase = 0;
  CarrierState carrier;
  std::size_t next = 0;
  for (auto _ : state) {
    carrier = synthesize_comparison_buffer(frames, requests[next], phase, carrier);
    phase = next_phase(phase, requests[next].fundamental_hz);
    next = (next + 1) % requests.size();
    benchmark::DoNotOptimize(frames.data());
  }
  report_real_time(state, kBufferSeconds);
}

// A comparison mode through a rising fundamental: from 2 Hz to 60 Hz, or to
// where the carrier reaches 1500 Hz (N = 99: 15 Hz), m from `m_low` to `m_high` with it.
std::vector<SynthRequest> comparison_requests(PwmModel pwm, Sampling sampling, int pulses, double m_low,
                                              double m_high, FreeCarrier carrier = {}) {
  std::vector<SynthRequest> requests;
  const double top = std::min(60.0, 1500.0 / std::max(pulses, 1));
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    const double x = (i + 0.5) / kSpeedsPerMode;
    SynthRequest request{1, m_low + (m_high - m_low) * x, 1.0, 2 + (top - 2) * x, carrier};
    request.pwm = pwm;
    request.sampling = sampling;
    request.pulses = pulses;
    requests.push_back(request);
  }
  return requests;
}

// An angle pattern of k angles (2k + 1 pulses) through a rising fundamental, 2 to 60 Hz.
std::vector<SynthRequest> angle_requests(int k) {
  std::vector<SynthRequest> requests;
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    const double x = (i + 0.5) / kSpeedsPerMode;
    SynthRequest request{2 * k + 1, 0.5, 1.0, 2 + 58 * x};
    request.pwm = PwmModel::kAngles;
    request.pulses = 2 * k + 1;
    request.angle_count = k;
    for (int a = 0; a < k; ++a) request.angles[static_cast<std::size_t>(a)] = 85.0 * (a + 1) / (k + 1);
    requests.push_back(request);
  }
  return requests;
}

void bm_angle_buffer(benchmark::State& state, const std::vector<SynthRequest>& requests) {
  std::array<StereoFrame, kFramesPerBuffer> frames;
  double phase = 0;
  CarrierState carrier;
  std::size_t next = 0;
  for (auto _ : state) {
    carrier = synthesize_angle_buffer(frames, requests[next], phase, carrier);
    phase = next_phase(phase, requests[next].fundamental_hz);
    next = (next + 1) % requests.size();
    benchmark::DoNotOptimize(frames.data());
  }
  report_real_time(state, kBufferSeconds);
}

// A locked carrier of N = 100 from 6 to 12.5 kHz: fundamentals of 60 to
// 125 Hz, the modulation rising with them.
std::vector<SynthRequest> high_locked_requests() {
  std::vector<SynthRequest> requests;
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    const double f = 60 + 65.0 * (i + 0.5) / kSpeedsPerMode;
    requests.push_back({100, 0.3 + 0.6 * (i + 0.5) / kSpeedsPerMode, 1.0, f});
  }
  return requests;
}

// The C library's stream at full power from standstill, read in blocks of
// 512 frames: its time a tick of sound (2205 frames at 44 100 Hz).
void bm_stream(benchmark::State& state, int rate) {
  zarn_drive* drive = zarn_drive_create();
  zarn_stream* stream = nullptr;
  if (drive == nullptr || zarn_stream_create(drive, rate, ZARN_FORMAT_F32, &stream) != ZARN_OK) {
    state.SkipWithError("no stream at this rate");
    zarn_drive_destroy(drive);
    return;
  }
  zarn_stream_set_lever(stream, zarn_drive_lever_min(drive));
  constexpr std::int64_t kBlock = 512;
  std::array<float, kBlock * ZARN_CHANNELS> block;
  const std::int64_t frames_per_tick = std::int64_t{ZARN_FRAMES_PER_TICK} * rate / ZARN_SAMPLE_RATE;
  std::int64_t frames = 0;
  for (auto _ : state) {
    for (std::int64_t done = 0; done < frames_per_tick; done += kBlock) {
      zarn_stream_read(stream, block.data(), std::min(kBlock, frames_per_tick - done));
    }
    benchmark::DoNotOptimize(block.data());
    frames += frames_per_tick;
    // A minute of full power, then from standstill again: the speed range the built-in's modes cover.
    if (frames >= std::int64_t{60} * rate) {
      zarn_stream_destroy(stream);
      zarn_drive_destroy(drive);
      drive = zarn_drive_create();
      zarn_stream_create(drive, rate, ZARN_FORMAT_F32, &stream);
      zarn_stream_set_lever(stream, zarn_drive_lever_min(drive));
      frames = 0;
    }
  }
  report_real_time(state, kBufferSeconds);
  zarn_stream_destroy(stream);
  zarn_drive_destroy(drive);
}

class NullSink final : public RenderSink {
 public:
  void consume(const RenderedTicks& block) override { benchmark::DoNotOptimize(block.frames.data()); }
  void finish() override {}
};

void bm_render_default_run(benchmark::State& state) {
  const DriveDefinition& drive = builtin_drive();
  const LeverScript script = parse_lever_script(kDefaultLeverScript, drive.lever_min(), drive.lever_max());
  NullSink sink;
  RenderSink* const sinks[] = {&sink};
  const auto jobs = static_cast<int>(state.range(0));
  for (auto _ : state) render_script(drive, script, sinks, {}, jobs);
  report_real_time(state, static_cast<double>(total_ticks(script)) * kBufferSeconds);
}

// The live tick as the window's buffer-done handler runs it, over a minute of
// playing from standstill (full power, then a brake): each tick timed alone,
// reported as the median and the worst.
void bm_live_tick(benchmark::State& state) {
  const DriveDefinition& builtin = builtin_drive();
  const LeverScript script = parse_lever_script("-5:45s,6:15s", builtin.lever_min(), builtin.lever_max());
  std::array<StereoFrame, kFramesPerBuffer> frames;
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    DriveState drive;
    for (const LeverStep& step : script) {
      for (std::int64_t i = 0; i < step.ticks; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run_drive_tick(builtin, drive, step.position, frames);
        benchmark::DoNotOptimize(frames.data());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      }
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["worst_us"] = micros.back();
}

// What is heard beyond the legs' mix: the live tick of the example with every
// part, a minute at full power from standstill (the free carrier's start,
// then 9 pulses down to 1), each tick a buffer, under one plan of its sound.
SoundPlan sound_variant(const DriveDefinition& drive, SoundSource source, bool gear_and_cab) {
  SoundDefinition sound = drive.sound;
  sound.source = source;
  return plan_sound(sound, {true, gear_and_cab, gear_and_cab}, drive.speed_full_scale);
}

void bm_sound(benchmark::State& state, SoundSource source, bool motor, bool gear_and_cab) {
  const auto it = std::find_if(example_drives().begin(), example_drives().end(),
                               [](const auto& d) { return d.first == "motor-current-gear-and-cab"; });
  const DriveDefinition& drive = it->second;
  SoundPlan plan = sound_variant(drive, source, gear_and_cab);
  if (!motor) plan = plan_sound({}, {}, drive.speed_full_scale);  // the legs' mix as every drive without [sound]
  constexpr int kTicks = 1200;
  std::array<StereoFrame, kFramesPerBuffer> frames;
  DriveState drive_state;
  int tick = 0;
  for (auto _ : state) {
    if (tick++ % kTicks == 0) drive_state = {};
    run_drive_tick(drive, plan, drive_state, drive.lever_min(), frames);
    benchmark::DoNotOptimize(frames.data());
  }
  report_real_time(state, kBufferSeconds);
}

// The console's table, then each kernel's buffer time per mode against the
// aim: microseconds a buffer and seconds of sound made per second.
class AimReporter final : public benchmark::ConsoleReporter {
 public:
  AimReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      if (name.rfind("buffer/", 0) == 0 && run.run_type == Run::RT_Iteration) {
        buffers_.push_back({name.substr(7), run.GetAdjustedCPUTime(), kAimRealTime});
      }
      if (name.rfind("drive/", 0) == 0 && run.run_type == Run::RT_Iteration) {
        buffers_.push_back({name.substr(6), run.GetAdjustedCPUTime(), kDriveAimRealTime});
      }
      if (name.rfind("free/", 0) == 0 && run.run_type == Run::RT_Iteration) {
        buffers_.push_back({name, run.GetAdjustedCPUTime(), kDriveAimRealTime});
      }
      if (name.rfind("sound/", 0) == 0 && run.run_type == Run::RT_Iteration) {
        sounds_.push_back({name, run.GetAdjustedCPUTime(), 0});
      }
      if (name.rfind("comparison/", 0) == 0 && run.run_type == Run::RT_Iteration) {
        buffers_.push_back({name, run.GetAdjustedCPUTime(), kAimRealTime});
      }
      if (name.rfind("high/", 0) == 0 && run.run_type == Run::RT_Iteration) {
        buffers_.push_back({name, run.GetAdjustedCPUTime(), kAimRealTime});
      }
      if (name.rfind("stream/", 0) == 0 && run.run_type == Run::RT_Iteration && !run.error_occurred) {
        streams_.push_back({name, run.GetAdjustedCPUTime(), 0});
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!sounds_.empty() && sounds_.front().name == "sound/legs") {
      std::printf("\nwhat is heard, a buffer against the legs' mix alone (%.2f us)\n", sounds_.front().micros);
      for (const Buffer& b : sounds_) {
        std::printf("  %-48s %8.2f us %6.2fx\n", b.name.c_str(), b.micros, b.micros / sounds_.front().micros);
      }
      const auto find = [this](const char* name) {
        return std::find_if(sounds_.begin(), sounds_.end(), [name](const Buffer& b) { return b.name == name; });
      };
      if (const auto legs = find("sound/legs+gear+cab"), current = find("sound/current+gear+cab");
          legs != sounds_.end() && current != sounds_.end()) {
        const double ratio = current->micros / legs->micros;
        std::printf("  the current with gear and cab against the same drive's legs: %.2fx (the aim: 2x)  %s\n", ratio,
                    ratio <= 2 ? "meets the aim" : "short of the aim");
      }
    }
    if (!buffers_.empty()) {
      std::printf("\nper buffer (%.2f us is the %.0fx real time aim; %.2f us the %.0fx of the example drives)\n",
                  kBufferSeconds * 1e6 / kAimRealTime, kAimRealTime, kBufferSeconds * 1e6 / kDriveAimRealTime,
                  kDriveAimRealTime);
      for (const Buffer& b : buffers_) {
        const double times = kBufferSeconds * 1e6 / b.micros;
        std::printf("  %-48s %8.2f us %8.0fx real time  %s\n", b.name.c_str(), b.micros, times,
                    times >= b.aim ? "meets the aim" : "short of the aim");
      }
    }
    // The first stream row is 44 100 Hz, the base of the others.
    if (streams_.size() < 2) return;
    std::printf("\nstream, a tick of sound (the aim: at most %.1fx the 44 100 Hz time)\n", kStreamAimRatio);
    for (const Buffer& s : streams_) {
      const double ratio = s.micros / streams_.front().micros;
      std::printf("  %-48s %8.2f us %8.2fx  %s\n", s.name.c_str(), s.micros, ratio,
                  ratio <= kStreamAimRatio ? "meets the aim" : "short of the aim");
    }
  }

 private:
  struct Buffer {
    std::string name;
    double micros;
    double aim;  // times real time
  };
  std::vector<Buffer> buffers_;
  std::vector<Buffer> sounds_;  // sound/legs first
  std::vector<Buffer> streams_;  // microseconds a tick; no aim of their own
};

void register_benchmarks() {
  static const std::vector<ModeRange> builtin_modes = mode_ranges(builtin_drive(), true);
  for (const ModeRange& mode : builtin_modes) {
    const std::string n = std::to_string(mode.segments);
    benchmark::RegisterBenchmark(("buffer/reference/N=" + n).c_str(), [mode](benchmark::State& state) {
      bm_buffer(state, mode, synthesize_buffer_reference);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("buffer/portable/N=" + n).c_str(), [mode](benchmark::State& state) {
      bm_buffer(state, mode, [](BufferFrames frames, const SynthRequest& request, double phase) {
        return synthesize_buffer_with(SynthKernel::kPortable, frames, request, phase);
      });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("buffer/fast/N=" + n).c_str(), [mode](benchmark::State& state) {
      bm_buffer(state, mode, synthesize_buffer);
    })->Unit(benchmark::kMicrosecond);
  }
  for (const auto& [file, drive] : example_drives()) {
    for (const ModeRange& mode : mode_ranges(drive, false)) {
      if (mode.segments == 0) {
        const std::string name = "drive/" + file + "/" + mode.name + " (free carrier)";
        benchmark::RegisterBenchmark(name.c_str(), [mode](benchmark::State& state) {
          bm_free_buffer(state, requests_across(mode));
        })->Unit(benchmark::kMicrosecond);
        continue;
      }
      const std::string name = "drive/" + file + "/" + mode.name + " (N=" + std::to_string(mode.segments) + ")";
      benchmark::RegisterBenchmark(name.c_str(), [mode](benchmark::State& state) {
        bm_buffer(state, mode, synthesize_buffer);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  for (const double hz : {500.0, 1000.0, 2000.0}) {
    for (const double dither : {0.0, 0.2}) {
      const std::string name = "free/" + std::to_string(static_cast<int>(hz)) + " Hz" +
                               (dither > 0 ? ", dither 20%" : "");
      benchmark::RegisterBenchmark(name.c_str(), [hz, dither](benchmark::State& state) {
        bm_free_buffer(state, free_requests(hz, dither));
      })->Unit(benchmark::kMicrosecond);
    }
  }
  struct SoundRow {
    const char* name;
    SoundSource source;
    bool motor;
    bool gear_and_cab;
  };
  for (const SoundRow& row : {SoundRow{"sound/legs", SoundSource::kLegs, false, false},
                              SoundRow{"sound/legs+motor", SoundSource::kLegs, true, false},
                              SoundRow{"sound/line", SoundSource::kLine, true, false},
                              SoundRow{"sound/current", SoundSource::kCurrent, true, false},
                              SoundRow{"sound/legs+gear+cab", SoundSource::kLegs, true, true},
                              SoundRow{"sound/current+gear+cab", SoundSource::kCurrent, true, true}}) {
    benchmark::RegisterBenchmark(row.name, [row](benchmark::State& state) {
      bm_sound(state, row.source, row.motor, row.gear_and_cab);
    })->Unit(benchmark::kMicrosecond);
  }
  for (const PwmModel pwm : {PwmModel::kTriangle, PwmModel::kSawtooth}) {
    for (const Sampling sampling : {Sampling::kNatural, Sampling::kRegular}) {
      const std::string model = std::string(pwm == PwmModel::kTriangle ? "triangle" : "sawtooth") +
                                (sampling == Sampling::kNatural ? "/natural" : "/regular");
      for (const int pulses : {1, 3, 9, 27, 99}) {
        const std::string name = "comparison/" + model + "/N=" + std::to_string(pulses);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          bm_comparison_buffer(state, comparison_requests(pwm, sampling, pulses, 0.1, 0.95));
        })->Unit(benchmark::kMicrosecond);
      }
      const std::string over = "comparison/" + model + "/N=9, overmodulated (m 1 to 3)";
      benchmark::RegisterBenchmark(over.c_str(), [=](benchmark::State& state) {
        bm_comparison_buffer(state, comparison_requests(pwm, sampling, 9, 1, 3));
      })->Unit(benchmark::kMicrosecond);
      const std::string square = "comparison/" + model + "/N=9, square (m = 10)";
      benchmark::RegisterBenchmark(square.c_str(), [=](benchmark::State& state) {
        bm_comparison_buffer(state, comparison_requests(pwm, sampling, 9, 10, 10));
      })->Unit(benchmark::kMicrosecond);
      const std::string random = "comparison/" + model + "/free 1000 Hz, random ±300 Hz every 10 ms";
      benchmark::RegisterBenchmark(random.c_str(), [=](benchmark::State& state) {
        bm_comparison_buffer(state, comparison_requests(pwm, sampling, 0, 0.1, 0.95, {1000, 0, 3, 300, 10}));
      })->Unit(benchmark::kMicrosecond);
    }
  }
  // Three-level legs: unipolar through the linear range, dipolar through its own (m up to 1/2), free and random.
  for (const ThreeLevel scheme : {ThreeLevel::kUnipolar, ThreeLevel::kDipolar}) {
    const bool unipolar = scheme == ThreeLevel::kUnipolar;
    const std::string model = std::string("comparison/three-level ") + (unipolar ? "unipolar" : "dipolar");
    const auto three = [=](int pulses, double m_low, double m_high, FreeCarrier carrier) {
      std::vector<SynthRequest> requests =
          comparison_requests(PwmModel::kTriangle, Sampling::kNatural, pulses, m_low, m_high, carrier);
      for (SynthRequest& request : requests) {
        request.levels = 3;
        request.three_level = scheme;
      }
      return requests;
    };
    for (const int pulses : {1, 9, 27, 99}) {
      const std::string name = model + "/N=" + std::to_string(pulses);
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        bm_comparison_buffer(state, three(pulses, 0.05, unipolar ? 0.95 : 0.45, {}));
      })->Unit(benchmark::kMicrosecond);
    }
    const std::string random = model + "/free 1000 Hz, random ±300 Hz every 10 ms";
    benchmark::RegisterBenchmark(random.c_str(), [=](benchmark::State& state) {
      bm_comparison_buffer(state, three(0, 0.05, unipolar ? 0.95 : 0.45, {1000, 0, 3, 300, 10}));
    })->Unit(benchmark::kMicrosecond);
  }
  for (const int k : {1, 3, 5, 32}) {
    const std::string name = "angles/k=" + std::to_string(k) + " (" + std::to_string(2 * k + 1) + " pulses)";
    benchmark::RegisterBenchmark(name.c_str(), [k](benchmark::State& state) {
      bm_angle_buffer(state, angle_requests(k));
    })->Unit(benchmark::kMicrosecond);
  }
  for (const double hz : {5000.0, 8000.0, 11000.0}) {
    for (const double dither : {0.0, 0.49}) {
      const std::string name = "high/free " + std::to_string(static_cast<int>(hz)) + " Hz" +
                               (dither > 0 ? ", dither 49%" : "");
      benchmark::RegisterBenchmark(name.c_str(), [hz, dither](benchmark::State& state) {
        bm_free_buffer(state, free_requests(hz, dither));
      })->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("high/locked N=100, 6-12.5 kHz, fast", [](benchmark::State& state) {
    bm_requests(state, high_locked_requests(), synthesize_buffer);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("high/locked N=100, 6-12.5 kHz, portable", [](benchmark::State& state) {
    bm_requests(state, high_locked_requests(), [](BufferFrames frames, const SynthRequest& request, double phase) {
      return synthesize_buffer_with(SynthKernel::kPortable, frames, request, phase);
    });
  })->Unit(benchmark::kMicrosecond);
  for (const int rate : {44100, 48000}) {
    benchmark::RegisterBenchmark(("stream/" + std::to_string(rate) + " Hz").c_str(),
                                 [rate](benchmark::State& state) { bm_stream(state, rate); })
        ->Unit(benchmark::kMicrosecond);
  }
  const auto hardware_threads = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  benchmark::RegisterBenchmark("render/default_run/jobs", bm_render_default_run)
      ->Arg(1)
      ->Arg(hardware_threads)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("tick/live_minute", bm_live_tick)->Unit(benchmark::kMillisecond)->Iterations(5);
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  zarn::register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zarn::AimReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
