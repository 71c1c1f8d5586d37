// What is heard beyond the legs' mix, the C library's stream at 44 100 and
// 48 000 Hz, whole renders on one thread and on all, and the live tick's time.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <zarn/zarn.h>

#include "bench.hpp"
#include "drive/drive_model.hpp"
#include "drive/lever_script.hpp"
#include "render/audio_file.hpp"
#include "render/render.hpp"

namespace zarn {
namespace {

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

}  // namespace

void register_sound_rows() {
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
}

void register_run_rows() {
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

}  // namespace zarn
