#include "render/video.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "render/drawing.hpp"
#include "render/spectrum.hpp"
#include "render/video_encoder.hpp"
#include "render/video_painter.hpp"
#include "render/inverter_views.hpp"
#include "render/worker_pool.hpp"

namespace zarn {

namespace {

constexpr int kWindowFrames = VideoPainter::kWindowFrames;
constexpr int kMaxInFlight = 48;  // frames drawn ahead of the encoder, at most
// What the frames in flight and the canvases they are drawn on may hold,
// whatever --jobs: at 3840 × 2160 a frame is 12 MB and a canvas 33 MB, so 11
// frames are drawn at once there, and 48 at 1280 × 720.
constexpr std::int64_t kFrameMemory = std::int64_t{512} << 20;

}  // namespace

std::int64_t video_frame_count(std::int64_t ticks, int fps) {
  return (ticks * fps + kTicksPerSecond - 1) / kTicksPerSecond;
}

int video_frames_in_flight(int width, int height, int workers) {
  const std::int64_t pixels = std::int64_t{width} * height;
  const std::int64_t picture_bytes = pixels * 3 / 2;  // YUV 4:2:0
  const std::int64_t canvas_bytes = pixels * 4;       // ARGB32
  int frames = std::clamp(2 * workers, 2, kMaxInFlight);
  while (frames > 2 && frames * picture_bytes + std::min(workers, frames) * canvas_bytes > kFrameMemory) --frames;
  return frames;
}

// The frame pipeline: the ticks and the sound come in on the writer's thread,
// which computes the spectrogram's columns ahead, hands each frame to a worker
// once what it shows is in, and gives the painted frames to the encoder in order.
class VideoSink::Impl {
 public:
  Impl(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file, WorkerPool& workers);
  ~Impl();
  void consume(const RenderedTicks& block);
  void finish();
  bool needs_levels() const { return inverter_; }

 private:
  struct Slot {
    PicturePtr picture;
    std::int64_t frame = -1;
    std::int64_t sound_end = 0;  // the frames of sound in when it was submitted: the worker reads no further
    WorkerPool::Batch painting;
  };
  // An RGB surface to paint on: as many as frames can be painted at once.
  struct Canvas {
    SurfacePtr surface;
  };

  // Frame k's place in the sound.
  std::int64_t frame_position(std::int64_t k) const { return k * kSampleRate / options_.fps; }
  std::int64_t frame_tick(std::int64_t k) const { return k * kTicksPerSecond / options_.fps; }
  // The newest spectrogram column frame k shows: the last one centred at or before it.
  std::int64_t last_column(std::int64_t k) const {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(frame_position(k)) / column_frames_));
  }
  std::int64_t column_centre(std::int64_t c) const { return std::llround(static_cast<double>(c) * column_frames_); }

  void submit_ready_frames(bool finishing);
  void compute_columns(std::int64_t through);
  void retire_oldest();
  void paint(Slot& slot);

  VideoOptions options_;
  WorkerPool& workers_;
  std::int64_t total_frames_;
  VideoEncoder encoder_;
  VideoPainter painter_;
  double column_frames_;

  // Rings the workers read while this thread fills them ahead; each holds
  // what the frames in flight can reach and what the next tick brings.
  std::vector<VideoPainter::Tick> ticks_;
  std::int64_t ticks_in_ = 0;
  SoundHistory history_;
  std::vector<std::uint32_t> columns_;  // spectrogram columns, coloured, row-major
  std::int64_t ring_columns_;
  std::int64_t columns_done_ = 0;
  Spectrum spectrum_;
  std::vector<float> window_;
  double last_phase_ = 0;
  CarrierState last_carrier_{};

  // The inverter's views: each tick's signals, as many ticks as the ticks' ring.
  bool inverter_;
  std::optional<SignalsRing> signals_;

  std::int64_t next_frame_ = 0;
  std::deque<Slot*> in_flight_;  // in frame order
  std::vector<Slot> slots_;
  std::vector<Slot*> free_slots_;

  std::mutex canvas_mutex_;
  std::vector<Canvas> canvases_;
  std::vector<Canvas*> free_canvases_;
};

VideoSink::Impl::Impl(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file, WorkerPool& workers)
    : options_(options),
      workers_(workers),
      total_frames_(video_frame_count(total_ticks, options.fps)),
      encoder_(options.container, options.width, options.height, options.fps, file),
      painter_(options),
      column_frames_(VideoPainter::kVisibleSeconds * kSampleRate / painter_.spectrum_width()),
      history_(0),
      spectrum_(kWindowFrames),
      window_(kWindowFrames),
      inverter_(std::any_of(options.views.begin(), options.views.end(), reads_signals)) {
  const int in_flight = video_frames_in_flight(options.width, options.height, workers.threads());
  // Frames in flight, the next frame's lookahead and one tick more, with room to spare.
  const std::int64_t span_frames = (in_flight + 2) * kSampleRate / options.fps + VideoPainter::kScopeFrames +
                                   VideoPainter::kTriggerFrames + kWindowFrames + 2 * kFramesPerBuffer +
                                   (inverter_ ? kViewLookahead : 0);
  history_ = SoundHistory(span_frames);
  ticks_.resize(static_cast<std::size_t>(span_frames / kFramesPerBuffer + 2));
  if (inverter_) signals_.emplace(ticks_.size(), options.drive != nullptr ? *options.drive : builtin_drive());
  ring_columns_ = painter_.spectrum_width() + static_cast<std::int64_t>(std::ceil(span_frames / column_frames_)) + 2;
  columns_.resize(static_cast<std::size_t>(ring_columns_) * static_cast<std::size_t>(painter_.spectrum_height()));

  slots_.resize(static_cast<std::size_t>(in_flight));
  canvases_.resize(static_cast<std::size_t>(std::min(workers.threads(), in_flight)));
  // Each slot owns its picture, so a failure partway frees those made before.
  for (Slot& slot : slots_) {
    slot.picture = encoder_.allocate_picture();
    free_slots_.push_back(&slot);
  }
  for (Canvas& canvas : canvases_) {
    canvas.surface = make_image(options.width, options.height);
    free_canvases_.push_back(&canvas);
  }
}

VideoSink::Impl::~Impl() {
  // A run that stops early may leave frames on the workers: they read this sink.
  for (Slot* slot : in_flight_) workers_.settle(slot->painting);
}

void VideoSink::Impl::consume(const RenderedTicks& block) {
  for (std::size_t i = 0; i < block.ticks.size(); ++i) {
    const TickRecord& record = block.ticks[i];
    ticks_[static_cast<std::size_t>(ticks_in_ % static_cast<std::int64_t>(ticks_.size()))] = {record, last_phase_,
                                                                                              last_carrier_};
    if (inverter_) signals_->keep(ticks_in_, block, i, {last_phase_, last_carrier_});
    ++ticks_in_;
    last_phase_ = record.phase_after;
    last_carrier_ = record.carrier_after;
    const auto buffer = block.buffer(i);
    history_.push(buffer);
    encoder_.add_sound(buffer);
    submit_ready_frames(false);
  }
}

void VideoSink::Impl::finish() {
  submit_ready_frames(true);
  while (!in_flight_.empty()) retire_oldest();
  encoder_.finish();
}

// Frame k can be drawn once its tick, its oscilloscope's frames and the
// window of its newest spectrogram column are in; at the end, all can.
void VideoSink::Impl::submit_ready_frames(bool finishing) {
  while (next_frame_ < total_frames_) {
    const std::int64_t k = next_frame_;
    if (!finishing) {
      const std::int64_t needed =
          std::max({frame_position(k) + VideoPainter::kScopeFrames + VideoPainter::kTriggerFrames,
                    column_centre(last_column(k)) + kWindowFrames / 2,
                    inverter_ ? frame_position(k) + kViewLookahead : 0});
      if (frame_tick(k) >= ticks_in_ || needed > history_.end()) return;
    }
    if (free_slots_.empty()) retire_oldest();
    compute_columns(last_column(k));
    Slot* slot = free_slots_.back();
    free_slots_.pop_back();
    // The encoder may still hold the slot's last picture.
    if (const int error = av_frame_make_writable(slot->picture.get()); error < 0) {
      throw LibraryError("FFmpeg cannot give a picture back to draw into: " + ffmpeg_error_text(error));
    }
    slot->frame = k;
    slot->sound_end = history_.end();
    in_flight_.push_back(slot);
    std::vector<std::function<void()>> task;
    task.emplace_back([this, slot] { paint(*slot); });
    workers_.submit(slot->painting, std::move(task));
    ++next_frame_;
  }
}

void VideoSink::Impl::retire_oldest() {
  Slot* slot = in_flight_.front();
  workers_.wait(slot->painting);
  in_flight_.pop_front();
  encoder_.add_picture(slot->picture.get());
  free_slots_.push_back(slot);
}

void VideoSink::Impl::compute_columns(std::int64_t through) {
  for (; columns_done_ <= through; ++columns_done_) {
    history_.read(column_centre(columns_done_) - kWindowFrames / 2, window_);
    spectrum_.add(window_);
    const auto column = static_cast<std::size_t>(columns_done_ % ring_columns_);
    painter_.colour_column(spectrum_.take(), spectrum_.bin_hz(), &columns_[column],
                           static_cast<std::size_t>(ring_columns_));
  }
}

// On a worker: no more frames are painted at once than there are canvases.
void VideoSink::Impl::paint(Slot& slot) {
  Canvas* canvas = nullptr;
  {
    const std::lock_guard lock(canvas_mutex_);
    canvas = free_canvases_.back();
    free_canvases_.pop_back();
  }
  const auto give_back = [&] {
    const std::lock_guard lock(canvas_mutex_);
    free_canvases_.push_back(canvas);
  };
  try {
    const std::int64_t k = slot.frame;
    const VideoPainter::Tick& tick =
        ticks_[static_cast<std::size_t>(frame_tick(k) % static_cast<std::int64_t>(ticks_.size()))];
    cairo_surface_t* surface = canvas->surface.get();
    InverterWindow signals;
    if (inverter_) {
      signals_->gather(frame_position(k), slot.sound_end, tick.record, {tick.start_phase, tick.start_carrier}, signals);
    }
    painter_.paint(surface, k, tick, {columns_, ring_columns_}, last_column(k), history_, slot.sound_end,
                   inverter_ ? &signals : nullptr);
    // Cairo's ARGB32 is libyuv's ARGB (B, G, R, A in memory); I420 is studio-range
    // BT.601, as the stream is tagged, each chroma sample the mean of its 2 × 2
    // pixels: 0.2 ms a 1280 × 720 frame where swscale took 3.3.
    AVFrame* picture = slot.picture.get();
    if (libyuv::ARGBToI420(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface),
                           picture->data[0], picture->linesize[0], picture->data[1], picture->linesize[1],
                           picture->data[2], picture->linesize[2], options_.width, options_.height) != 0) {
      throw LibraryError("libyuv cannot convert a " + std::to_string(options_.width) + "x" +
                         std::to_string(options_.height) + " picture to YUV");
    }
  } catch (...) {
    give_back();
    throw;
  }
  give_back();
}

VideoSink::VideoSink(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file, WorkerPool& workers)
    : impl_(std::make_unique<Impl>(options, total_ticks, file, workers)) {}
VideoSink::~VideoSink() = default;
void VideoSink::consume(const RenderedTicks& block) { impl_->consume(block); }
void VideoSink::finish() { impl_->finish(); }
bool VideoSink::needs_levels() const { return impl_->needs_levels(); }

}  // namespace zarn
