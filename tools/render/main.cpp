// zarn-render: the drive's sound for a scripted lever, written to a file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "render/audio_file.hpp"
#include "render/options.hpp"
#include "render/output_file.hpp"
#include "render/picture_module.hpp"
#include "render/render.hpp"
#include "render/signals_file.hpp"
#include "render/synthesis_pool.hpp"
#include "render/trace.hpp"
#include "synth/signals.hpp"

namespace {

constexpr int kExitFailure = 1;  // a file, the memory, a thread or a library failed
constexpr int kExitUsage = 2;
constexpr auto kProgressDelay = std::chrono::milliseconds(500);  // short renders stay quiet

// One line, whatever the message quotes: escaping what is escaped already changes nothing.
int fail(int code, const std::string& message) {
  std::cerr << "zarn-render: " << zarn::printable(message) << '\n';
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
  // Whatever stops the run, the staged files go as the set unwinds, and one line says why.
  try {
    zarn::guard_outputs_against_signals();
    zarn::Command command = zarn::parse_command_line(argc, argv);
    if (!command.print.empty()) {
      std::cout << command.print;
      return 0;
    }
    zarn::RenderOptions& options = command.options;
    const zarn::DriveDefinition drive = zarn::read_drive_options(options);
    if (!options.drive_path.empty()) options.plot.drive = options.video.drive = &drive;
    std::vector<zarn::NamedOutput> outputs;
    if (!options.output_path.empty()) outputs.push_back({"-o", options.output_path});
    if (!options.trace_path.empty()) outputs.push_back({"--trace", options.trace_path});
    if (!options.signals_path.empty()) outputs.push_back({"--signals", options.signals_path});
    if (!options.plot_path.empty()) outputs.push_back({"--plot", options.plot_path});
    if (!options.video_path.empty()) outputs.push_back({"--video", options.video_path});
    zarn::require_distinct_outputs(outputs);

    zarn::OutputSet files;
    const std::int64_t ticks = zarn::total_ticks(options.script);
    std::vector<zarn::RenderSink*> sinks;
    // Loaded before any file is opened, so a missing module leaves nothing behind.
    const zarn::PictureModule* pictures = nullptr;
    if (!options.plot_path.empty() || !options.video_path.empty()) pictures = &zarn::load_picture_module();
    // Synthesis and the video's frames share the workers, which outlive the sinks;
    // sound alone starts no more of them than it has chunks of ticks.
    zarn::WorkerPool workers(options.video_path.empty() ? zarn::SynthesisPool::threads_for(options.jobs, ticks)
                                                        : options.jobs);
    std::unique_ptr<zarn::RenderSink> sound;
    if (!options.output_path.empty()) {
      zarn::OutputFile& sound_file = files.open(options.output_path, zarn::seeking_for(options.format));
      sound = zarn::open_audio_sink(sound_file, options.format, ticks * zarn::kFramesPerBuffer);
      sinks.push_back(sound.get());
    }
    std::unique_ptr<zarn::RenderSink> signals;
    if (!options.signals_path.empty()) {
      const int channels = drive.sound_plan.motor ? zarn::kSignalChannelsWithMotor : zarn::kSignalChannels;
      signals = zarn::open_signals_sink(files.open(options.signals_path, zarn::Seeking::kNeeded), channels,
                                        ticks * zarn::kFramesPerBuffer);
      sinks.push_back(signals.get());
    }
    std::optional<zarn::TraceSink> trace;
    if (!options.trace_path.empty()) sinks.push_back(&trace.emplace(files.open(options.trace_path)));
    std::unique_ptr<zarn::RenderSink> plot;
    if (!options.plot_path.empty()) {
      plot = pictures->open_plot(options.plot, ticks, files.open(options.plot_path));
      sinks.push_back(plot.get());
    }
    std::unique_ptr<zarn::RenderSink> video;
    if (!options.video_path.empty()) {
      video = pictures->open_video(options.video, ticks, files.open(options.video_path, zarn::Seeking::kNeeded),
                                   workers);
      sinks.push_back(video.get());
    }

    zarn::RenderProgress progress;
    if (isatty(STDERR_FILENO)) progress = ProgressLine(ticks);
    zarn::render_script(drive, options.script, sinks, progress, workers);
    files.commit();
  } catch (const zarn::UsageError& e) {
    return fail(kExitUsage, e.what());
  } catch (const zarn::RunError& e) {
    return fail(kExitFailure, e.what());
  } catch (const std::bad_alloc&) {
    return fail(kExitFailure, "out of memory");
  } catch (const std::system_error& e) {
    return fail(kExitFailure, zarn::printable(e.code().message()));
  } catch (const std::exception& e) {
    return fail(kExitFailure, zarn::printable(e.what()));
  } catch (...) {
    return fail(kExitFailure, "stopped by a failure of unknown kind");
  }
  return 0;
}
