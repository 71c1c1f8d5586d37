// zarn-render: the drive's sound for a scripted lever, written to a file.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "render/audio_file.hpp"
#include "render/lever_script.hpp"
#include "render/render.hpp"
#include "render/trace.hpp"

namespace {

constexpr int kExitOutputError = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxJobs = 1024;
constexpr auto kProgressDelay = std::chrono::milliseconds(500);  // short renders stay quiet

constexpr const char* kScriptHelp = R"(
Lever script: comma-separated steps POS:DURATION, played in order from standstill.
  POS       lever position, -5 (full power) .. -1, 0 (neutral), 1 .. 6 (full brake)
  DURATION  whole ticks with the suffix t (40t; a tick is 50 ms of sound), or seconds
            with the suffix s that are a whole multiple of 0.05 (12.5s = 250 ticks)
Example (the default): -5:60s,0:10s,6:30s
  full power for a minute, coast for ten seconds, then full brake to a stop.

FILE's extension picks the format: .wav, .flac, or .raw (headerless signed 16-bit
little-endian stereo); '-' writes raw to standard output. 44100 frames per second.)";

int fail(int code, const std::string& message) {
  std::cerr << "zarn-render: " << message << '\n';
  return code;
}

// Shows how far a long render has got, once it has run for a moment, on a terminal only.
class ProgressLine {
 public:
  explicit ProgressLine(std::int64_t total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~ProgressLine() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void operator()(std::int64_t done) {
    if (std::chrono::steady_clock::now() - start_ < kProgressDelay) return;
    shown_ = true;
    std::fprintf(stderr, "\rzarn-render: %3d%%  %lld of %lld s of sound", static_cast<int>(done * 100 / total_),
                 static_cast<long long>(done / zarn::kTicksPerSecond),
                 static_cast<long long>(total_ / zarn::kTicksPerSecond));
    std::fflush(stderr);
  }

 private:
  std::int64_t total_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Renders the traction drive's sound for a scripted lever into a file.", "zarn-render"};
  app.footer(kScriptHelp);
  std::string lever_text(zarn::kDefaultLeverScript);
  std::string output_path;
  std::string trace_path;
  app.add_option("--lever", lever_text, "lever script (default: -5:60s,0:10s,6:30s)")->allow_extra_args(false);
  app.add_option("-o,--output", output_path, "output file: .wav, .flac, .raw, or - for raw on stdout")
      ->required();
  app.add_option("--trace", trace_path, "also write one CSV row per tick to this file");
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  app.add_option("-j,--jobs", jobs, "threads synthesising (default: one per hardware thread); the output is the same")
      ->check(CLI::Range(1, kMaxJobs));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return fail(kExitUsage, e.what());
  }

  zarn::LeverScript script;
  try {
    script = zarn::parse_lever_script(lever_text);
  } catch (const zarn::ScriptError& e) {
    return fail(kExitUsage, std::string("--lever: ") + e.what());
  }
  zarn::AudioFormat format;
  if (!zarn::format_for_path(output_path, format)) {
    return fail(kExitUsage, "cannot tell the format of '" + output_path + "': use .wav, .flac or .raw, or - for stdout");
  }

  try {
    std::unique_ptr<zarn::RenderSink> sound = zarn::open_audio_sink(output_path, format);
    std::vector<zarn::RenderSink*> sinks{sound.get()};
    std::optional<zarn::StagedFile> trace_file;
    std::optional<zarn::TraceSink> trace;
    if (!trace_path.empty()) {
      trace_file.emplace(trace_path);
      sinks.push_back(&trace.emplace(trace_file->stream()));
    }
    zarn::RenderProgress progress;
    if (isatty(STDERR_FILENO)) progress = ProgressLine(zarn::total_ticks(script));
    zarn::render_script(script, sinks, progress, jobs);
    if (trace_file) trace_file->commit();
  } catch (const zarn::OutputError& e) {
    return fail(kExitOutputError, e.what());
  }
  return 0;
}
