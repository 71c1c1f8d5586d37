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
#include "render/plot.hpp"
#include "render/render.hpp"
#include "render/trace.hpp"
#include "render/video.hpp"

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
little-endian stereo); '-' writes raw to standard output. 44100 frames per second.
--video FILE.mp4 is H.264 with AAC sound, FILE.mkv H.264 with lossless FLAC sound.
--plot FILE.png is a picture of the whole run. Any of -o, --video and --plot may
be given together; at least one is needed.)";

// "1280x720" into its two numbers, each within its bounds; false otherwise.
bool parse_size(const std::string& text, int min_width, int max_width, int min_height, int max_height, int& width,
                int& height) {
  int w = 0;
  int h = 0;
  char x = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || x != 'x') return false;
  if (w < min_width || w > max_width || h < min_height || h > max_height) return false;
  width = w;
  height = h;
  return true;
}

// "5000" (from 0) or "20:5000", in hertz, below half the sample rate; false otherwise.
bool parse_hz_range(const std::string& text, double& low, double& high) {
  double a = 0;
  double b = 0;
  char colon = 0;
  char extra = 0;
  const int fields = std::sscanf(text.c_str(), "%lf%c%lf%c", &a, &colon, &b, &extra);
  if (fields == 1) {
    b = a;
    a = low;
  } else if (fields != 3 || colon != ':') {
    return false;
  }
  if (!(a >= 0 && b > a && b <= zarn::kSampleRate / 2)) return false;
  low = a;
  high = b;
  return true;
}

bool ends_with_png(const std::string& path) {
  if (path.size() < 4) return false;
  std::string extension = path.substr(path.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png";
}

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
  std::string plot_path;
  std::string plot_size = "1600x900";
  std::string plot_hz;
  std::string plot_scale = "linear";
  std::string video_path;
  std::string video_size = "1280x720";
  int fps = 30;
  app.add_option("--lever", lever_text, "lever script (default: -5:60s,0:10s,6:30s)")->allow_extra_args(false);
  app.add_option("-o,--output", output_path, "sound file: .wav, .flac, .raw, or - for raw on stdout");
  app.add_option("--trace", trace_path, "also write one CSV row per tick to this file");
  app.add_option("--plot", plot_path, "a picture of the run: spectrogram, mode, lever and speed (.png)");
  app.add_option("--plot-size", plot_size, "the picture's size (default: 1600x900)");
  app.add_option("--plot-hz", plot_hz, "the spectrogram's range, HIGH or LOW:HIGH in Hz (default: 0:5000)");
  app.add_option("--plot-scale", plot_scale, "the spectrogram's frequency axis: linear (default) or log");
  app.add_option("--video", video_path, "a video of the run with its sound (.mp4 or .mkv)");
  app.add_option("--size", video_size, "the video's size (default: 1280x720)");
  app.add_option("--fps", fps, "the video's frames per second (default: 30)");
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
  if (output_path.empty() && plot_path.empty() && video_path.empty()) {
    return fail(kExitUsage, "nothing to write: give -o FILE, --video FILE or --plot FILE");
  }
  zarn::AudioFormat format{};
  if (!output_path.empty() && !zarn::format_for_path(output_path, format)) {
    return fail(kExitUsage, "cannot tell the format of '" + output_path + "': use .wav, .flac or .raw, or - for stdout");
  }
  zarn::PlotOptions plot;
  plot.title = lever_text;
  if (!plot_path.empty()) {
    if (!ends_with_png(plot_path)) return fail(kExitUsage, "--plot: '" + plot_path + "' is not a .png file");
    if (!parse_size(plot_size, zarn::kPlotMinWidth, zarn::kPlotMaxSide, zarn::kPlotMinHeight, zarn::kPlotMaxSide,
                    plot.width, plot.height)) {
      return fail(kExitUsage, "--plot-size: '" + plot_size + "' is not WIDTHxHEIGHT from 640x400 to 8192x8192");
    }
    if (plot_scale == "log") {
      plot.scale = zarn::FrequencyScale::kLog;
      plot.low_hz = zarn::kPlotLogFloorHz;
    } else if (plot_scale != "linear") {
      return fail(kExitUsage, "--plot-scale: '" + plot_scale + "' is neither linear nor log");
    }
    if (!plot_hz.empty() && !parse_hz_range(plot_hz, plot.low_hz, plot.high_hz)) {
      return fail(kExitUsage, "--plot-hz: '" + plot_hz + "' is not HIGH or LOW:HIGH in Hz, 0 <= LOW < HIGH <= 22050");
    }
    if (plot.scale == zarn::FrequencyScale::kLog && plot.low_hz <= 0) {
      return fail(kExitUsage, "--plot-hz: the log scale needs a LOW above 0");
    }
  }
  zarn::VideoOptions video;
  video.title = lever_text;
  video.jobs = jobs;
  video.fps = fps;
  if (!video_path.empty()) {
    if (!zarn::container_for_path(video_path, video.container)) {
      return fail(kExitUsage, "cannot tell the container of '" + video_path + "': use .mp4 or .mkv");
    }
    if (!parse_size(video_size, zarn::kVideoMinWidth, zarn::kVideoMaxWidth, zarn::kVideoMinHeight,
                    zarn::kVideoMaxHeight, video.width, video.height) ||
        video.width % 2 != 0 || video.height % 2 != 0) {
      return fail(kExitUsage, "--size: '" + video_size + "' is not WIDTHxHEIGHT, even, from 320x180 to 3840x2160");
    }
    if (fps < zarn::kVideoMinFps || fps > zarn::kVideoMaxFps) {
      return fail(kExitUsage, "--fps: " + std::to_string(fps) + " is not from 1 to 120");
    }
  }

  try {
    std::unique_ptr<zarn::RenderSink> sound;
    std::vector<zarn::RenderSink*> sinks;
    if (!output_path.empty()) {
      sound = zarn::open_audio_sink(output_path, format);
      sinks.push_back(sound.get());
    }
    std::optional<zarn::StagedFile> trace_file;
    std::optional<zarn::TraceSink> trace;
    if (!trace_path.empty()) {
      trace_file.emplace(trace_path);
      sinks.push_back(&trace.emplace(trace_file->stream()));
    }
    const std::int64_t ticks = zarn::total_ticks(script);
    std::optional<zarn::StagedFile> plot_file;
    std::optional<zarn::PlotSink> plot_sink;
    if (!plot_path.empty()) {
      plot_file.emplace(plot_path);
      sinks.push_back(&plot_sink.emplace(plot, ticks, plot_file->stream()));
    }
    std::optional<zarn::StagedFile> video_file;
    std::optional<zarn::VideoSink> video_sink;
    if (!video_path.empty()) {
      video_file.emplace(video_path);
      sinks.push_back(&video_sink.emplace(video, ticks, video_file->stream()));
    }
    zarn::RenderProgress progress;
    if (isatty(STDERR_FILENO)) progress = ProgressLine(ticks);
    zarn::render_script(script, sinks, progress, jobs);
    if (trace_file) trace_file->commit();
    if (plot_file) plot_file->commit();
    if (video_file) video_file->commit();
  } catch (const zarn::OutputError& e) {
    return fail(kExitOutputError, e.what());
  }
  return 0;
}
