/*
 * Declares the picture and video options and turns what was typed into checked PlotOptions and
 * VideoOptions. add_picture_options binds the options to the fields of PictureArguments, and once
 * the command line is parsed read_picture_options checks those fields with the small parsers here,
 * which return false so that the caller can word the error with the option's name. The plot's
 * settings are checked when --plot gives a path, the video's when --video does. A refusal throws
 * UsageError, by which time the option structs may be partly filled.
 */
#include "render/picture_options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "render/errors.hpp"
#include "synth/stream_format.hpp"

namespace zarn {

namespace {

// Gives the text after the last dot, in lower case: "a.tar.MP4" gives "mp4". A dot with a slash
// after it belongs to a folder, so "runs.v2/out" gives an empty string.
std::string lower_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return {};
  std::string extension(path.substr(dot + 1));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // non-ASCII bytes have where char is signed.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// A decimal number from `first` up to `last`, within [min, max]; false for
// anything else, a number too large for an int included.
bool parse_side(const char* first, const char* last, int min, int max, int& value) {
  int parsed = 0;
  // from_chars stops at the first character that is not part of the number, so comparing end with
  // last refuses "720p". An empty side, as in "1280x", comes back as an error.
  const auto [end, error] = std::from_chars(first, last, parsed);
  if (error != std::errc() || end != last || parsed < min || parsed > max) return false;
  value = parsed;
  return true;
}

// "1280x720" into its two numbers, each within its bounds; false otherwise.
bool parse_size(const std::string& text, int min_width, int max_width, int min_height, int max_height, int& width,
                int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  const char* const begin = text.data();
  int w = 0;
  int h = 0;
  if (!parse_side(begin, begin + x, min_width, max_width, w) ||
      !parse_side(begin + x + 1, begin + text.size(), min_height, max_height, h)) {
    return false;
  }
  // Stored once both sides have passed, so a bad height does not leave a new width behind.
  width = w;
  height = h;
  return true;
}

// "5000" (from the low end already set) or "20:5000", in hertz, up to half
// the sample rate; false otherwise.
bool parse_hz_range(const std::string& text, double& low, double& high) {
  double a = 0;
  double b = 0;
  char colon = 0;
  char extra = 0;
  // The trailing %c exposes leftovers through the field count: "5000" gives 1 and "20:5000" gives
  // 3, while "5000Hz" gives 2 and "20:5000Hz" gives 4, and both of those are refused.
  const int fields = std::sscanf(text.c_str(), "%lf%c%lf%c", &a, &colon, &b, &extra);
  if (fields == 1) {
    b = a;
    a = low;
  } else if (fields != 3 || colon != ':') {
    return false;
  }
  // Put as a negated conjunction so that a NaN, which fails these comparisons, is refused too.
  if (!(a >= 0 && b > a && b <= kSampleRate / 2)) return false;
  low = a;
  high = b;
  return true;
}

}  // namespace

bool container_for_path(std::string_view path, VideoContainer& container) {
  const std::string extension = lower_extension(path);
  if (extension == "mp4") {
    container = VideoContainer::kMp4;
  } else if (extension == "mkv") {
    container = VideoContainer::kMkv;
  } else {
    return false;
  }
  return true;
}

// CLI11 writes through references to these fields during the parse, so arguments must outlive it.
void add_picture_options(CLI::App& app, PictureArguments& arguments) {
  app.add_option("--plot", arguments.plot_path, "a picture of the run: spectrogram, mode, lever and speed (.png)");
  app.add_option("--plot-size", arguments.plot_size, "the picture's size (default: 1600x900)");
  app.add_option("--plot-hz", arguments.plot_hz, "the spectrogram's range, HIGH or LOW:HIGH in Hz (default: 0:5000)");
  app.add_option("--plot-scale", arguments.plot_scale, "the spectrogram's frequency axis: linear (default) or log");
  app.add_option("--video", arguments.video_path, "a video of the run with its sound: .mp4 (AAC) or .mkv (FLAC)");
  app.add_option("--size", arguments.video_size, "the video's size (default: 1280x720)");
  app.add_option("--fps", arguments.fps, "the video's frames per second (default: 30)");
  app.add_option("--views", arguments.views,
                 "the video's panels, in order: legs, line, current, hexagon, spectrum, scope, spectrogram, "
                 "meters (default: the program's window, the spectrogram and the scope)");
}

void read_picture_options(const PictureArguments& arguments, PlotOptions& plot, VideoOptions& video) {
  if (!arguments.plot_path.empty()) {
    if (lower_extension(arguments.plot_path) != "png") {
      throw UsageError("--plot: '" + arguments.plot_path + "' is not a .png file");
    }
    if (!parse_size(arguments.plot_size, kPlotMinWidth, kPlotMaxSide, kPlotMinHeight, kPlotMaxSide, plot.width,
                    plot.height)) {
      throw UsageError("--plot-size: '" + arguments.plot_size + "' is not WIDTHxHEIGHT from 640x400 to 8192x8192");
    }
    // The scale is settled before the range because a lone HIGH keeps the low end already set:
    // "8000" means 20 to 8000 on the log scale and 0 to 8000 on the linear one.
    if (arguments.plot_scale == "log") {
      plot.scale = FrequencyScale::kLog;
      plot.low_hz = kPlotLogFloorHz;
    } else if (arguments.plot_scale != "linear") {
      throw UsageError("--plot-scale: '" + arguments.plot_scale + "' is neither linear nor log");
    }
    if (!arguments.plot_hz.empty() && !parse_hz_range(arguments.plot_hz, plot.low_hz, plot.high_hz)) {
      throw UsageError("--plot-hz: '" + arguments.plot_hz +
                       "' is not HIGH or LOW:HIGH in Hz, 0 <= LOW < HIGH <= 22050");
    }
    if (plot.high_hz - plot.low_hz < kPlotMinSpanHz) {
      throw UsageError("--plot-hz: '" + arguments.plot_hz + "' is narrower than 1 Hz, too narrow to draw");
    }
    // A typed "0:5000" replaces the log floor of 20, and the log axis divides by LOW.
    if (plot.scale == FrequencyScale::kLog && plot.low_hz <= 0) {
      throw UsageError("--plot-hz: the log scale needs a LOW above 0");
    }
  }
  if (!arguments.video_path.empty()) {
    if (!container_for_path(arguments.video_path, video.container)) {
      throw UsageError("cannot tell the container of '" + arguments.video_path + "': use .mp4 or .mkv");
    }
    // The parity tests run after parse_size has succeeded, so they see the typed numbers: 1281x720
    // is within bounds but odd, and is refused.
    if (!parse_size(arguments.video_size, kVideoMinWidth, kVideoMaxWidth, kVideoMinHeight, kVideoMaxHeight, video.width,
                    video.height) ||
        video.width % 2 != 0 || video.height % 2 != 0) {
      throw UsageError("--size: '" + arguments.video_size + "' is not WIDTHxHEIGHT, even, from 320x180 to 3840x2160");
    }
    if (arguments.fps < kVideoMinFps || arguments.fps > kVideoMaxFps) {
      throw UsageError("--fps: " + std::to_string(arguments.fps) + " is not from 1 to 120");
    }
    video.fps = arguments.fps;
    if (std::string why; !arguments.views.empty() && !parse_views(arguments.views, video.views, why)) {
      throw UsageError("--views: " + why);
    }
  } else if (!arguments.views.empty()) {
    throw UsageError("--views lays out the video's panels: give --video FILE");
  }
}

}  // namespace zarn
