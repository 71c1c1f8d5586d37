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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench.hpp"

namespace zarn {
namespace {

constexpr double kAimRealTime = 6000;  // every mode of the built-in on one core: 8.33 us a buffer
constexpr double kDriveAimRealTime = 3000;  // every mode of a definition, up to 100 segments
constexpr double kStreamAimRatio = 2.5;      // a 48 kHz stream's time a tick over a 44 100 Hz one's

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

}  // namespace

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

void register_benchmarks() {
  register_buffer_rows();
  register_free_rows();
  register_sound_rows();
  register_comparison_rows();
  register_high_rows();
  register_run_rows();
}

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
