#pragma once

#include "drive/drive_definition.hpp"
#include "render/view_list.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace zarn {

enum class FrequencyScale { kLinear, kLog };

struct PlotOptions {
  int width = 1600;  // pixels
  int height = 900;
  double low_hz = 0;  // the spectrogram's range; above 0 on the log scale
  double high_hz = 5000;
  FrequencyScale scale = FrequencyScale::kLinear;
  std::string title;  // the lever script
  const DriveDefinition* drive = nullptr;  // a --drive definition, named in the title; null for the built-in
};

inline constexpr int kPlotMinWidth = 640;
inline constexpr int kPlotMinHeight = 400;
inline constexpr int kPlotMaxSide = 8192;
inline constexpr double kPlotLogFloorHz = 20;  // the log scale's default low end
// The narrowest spectrogram: a tenth of the spectrum's 10.8 Hz bins, and the
// least a span may be for six-digit mark labels to stay apart up to 22050 Hz.
inline constexpr double kPlotMinSpanHz = 1;

enum class VideoContainer {
  kMp4,  // H.264 with AAC sound: plays everywhere
  kMkv,  // H.264 with FLAC sound: the sound decodes to the very samples
};

struct VideoOptions {
  int width = 1280;  // pixels, even
  int height = 720;
  int fps = 30;
  VideoContainer container = VideoContainer::kMp4;
  std::string title;  // the lever script
  const DriveDefinition* drive = nullptr;  // a --drive definition, named in the title; null for the built-in
  std::vector<View> views;  // the panels laid out, in order; empty: the window, the spectrogram and the scope
};

inline constexpr int kVideoMinWidth = 320;
inline constexpr int kVideoMinHeight = 180;
inline constexpr int kVideoMaxWidth = 3840;
inline constexpr int kVideoMaxHeight = 2160;
inline constexpr int kVideoMinFps = 1;
inline constexpr int kVideoMaxFps = 120;

// The container a path's extension names (case-insensitive), or false for
// none of .mp4 and .mkv.
bool container_for_path(std::string_view path, VideoContainer& container);

// The picture and video options as typed, before they are checked.
struct PictureArguments {
  std::string plot_path;
  std::string plot_size = "1600x900";
  std::string plot_hz;
  std::string plot_scale = "linear";
  std::string video_path;
  std::string video_size = "1280x720";
  int fps = 30;
  std::string views;
};

// --plot, --plot-size, --plot-hz, --plot-scale, --video, --size, --fps and --views.
void add_picture_options(CLI::App& app, PictureArguments& arguments);

// Checks what was given into the options; throws UsageError with one line.
void read_picture_options(const PictureArguments& arguments, PlotOptions& plot, VideoOptions& video);

}  // namespace zarn
