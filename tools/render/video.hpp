#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "render/render.hpp"

namespace zarn {

enum class VideoContainer {
  kMp4,  // H.264 with AAC sound: plays everywhere
  kMkv,  // H.264 with FLAC sound: the sound decodes to the very samples
};

// The container a path's extension names (case-insensitive), or false for
// none of .mp4 and .mkv.
bool container_for_path(std::string_view path, VideoContainer& container);

struct VideoOptions {
  int width = 1280;  // pixels, even
  int height = 720;
  int fps = 30;
  VideoContainer container = VideoContainer::kMp4;
  std::string title;  // the lever script
  int jobs = 1;       // threads drawing frames
};

inline constexpr int kVideoMinWidth = 320;
inline constexpr int kVideoMinHeight = 180;
inline constexpr int kVideoMaxWidth = 3840;
inline constexpr int kVideoMaxHeight = 2160;
inline constexpr int kVideoMinFps = 1;
inline constexpr int kVideoMaxFps = 120;

// Frames in a video of this many ticks: every frame whose time is inside the sound.
std::int64_t video_frame_count(std::int64_t ticks, int fps);

// Where the frame puts the program's window, in pixels, so the tests can find
// the meters and the lever.
struct VideoLayout {
  double scale;           // pixels per unit of the 1280 × 720 design
  double client_x, client_y;  // the window's client area, 320 × 240 window pixels
  double window_pixel;    // frame pixels per window pixel
  // A meter's fill spans this many window pixels at full scale, from x 1 to 319 of its bar.
  static constexpr double kMeterLeft = 1, kMeterRight = 319;
  // The lever thumb's centre, in window pixels, for a notch.
  static double thumb_y(int notch);
  static constexpr double kThumbX = 21;
};
VideoLayout video_layout(int width, int height);

// The video as a sink: frame k shows the drive at time k / fps, the tick that
// is sounding then, beside its sound. Frames are drawn on `jobs` threads and
// encoded in order; the memory held is a few seconds of frames and sound,
// whatever the run's length. Writes to a seekable stream; throws OutputError.
class VideoSink final : public RenderSink {
 public:
  VideoSink(const VideoOptions& options, std::int64_t total_ticks, std::FILE* stream);
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;
  ~VideoSink() override;

  void consume(const RenderedTicks& block) override;
  void finish() override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn
