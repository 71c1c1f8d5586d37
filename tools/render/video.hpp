#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render/output_file.hpp"
#include "render/picture_options.hpp"
#include "render/render.hpp"

namespace zarn {

class WorkerPool;

// Frames in a video of this many ticks: every frame whose time is inside the sound.
std::int64_t video_frame_count(std::int64_t ticks, int fps);
// Frames drawn ahead of the encoder at once: two a worker, as memory allows
// (512 MB for the frames and the canvases they are drawn on), at least two.
int video_frames_in_flight(int width, int height, int workers);

// Where the frame puts the program's window, in pixels, so the tests can find
// the meters and the lever.
struct VideoLayout {
  double scale;               // pixels per unit of the 1280 × 720 design
  double client_x, client_y;  // the window's client area, 320 × 240 window pixels
  double window_pixel;        // frame pixels per window pixel
  // A meter's fill spans this many window pixels at full scale, from x 1 to 319 of its bar.
  static constexpr double kMeterLeft = 1, kMeterRight = 319;
  // The lever thumb's centre, in window pixels, at a notch of a lever from lever_min to lever_max.
  static double thumb_y(int notch, int lever_min, int lever_max);
  static constexpr double kThumbX = 21;
};
VideoLayout video_layout(int width, int height);

// The video as a sink: frame k shows the drive at time k / fps, the tick that
// is sounding then, beside its sound. Frames are drawn on the workers, which
// must outlive the sink, and encoded in order; the memory held is a few
// seconds of frames and sound, whatever the run's length or the workers'
// number. The file must be seekable; throws RunError.
class VideoSink final : public RenderSink {
 public:
  VideoSink(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file, WorkerPool& workers);
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;
  ~VideoSink() override;

  void consume(const RenderedTicks& block) override;
  void finish() override;
  bool needs_levels() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn
