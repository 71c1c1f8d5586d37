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
#include <string>
#include <vector>

#include "render/drawing.hpp"
#include "render/spectrum.hpp"
#include "render/video_encoder.hpp"
#include "render/video_painter.hpp"
#include "render/inverter_views.hpp"
#include "synth/signals.hpp"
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
  void keep_signals(const RenderedTicks& block, std::size_t i);
  void gather_signals(std::int64_t k, std::int64_t sound_end, InverterWindow& window) const;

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

  // The inverter's views: each tick's signals, a buffer's worth a tick in the
  // ticks' ring, and the default load's currents for a drive without a motor.
  bool inverter_;
  bool played_motor_;  // the drive has a [motor], whose currents the run gives
  std::vector<LegLevels> levels_;
  std::vector<PhaseCurrents> currents_;
  std::vector<CarrierTrace> traces_;
  SoundPlan default_load_{};
  SoundState load_state_{};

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
      inverter_(std::any_of(options.views.begin(), options.views.end(), reads_signals)),
      played_motor_((options.drive != nullptr ? *options.drive : builtin_drive()).sound_plan.motor) {
  const int in_flight = video_frames_in_flight(options.width, options.height, workers.threads());
  // Frames in flight, the next frame's lookahead and one tick more, with room to spare.
  const std::int64_t span_frames = (in_flight + 2) * kSampleRate / options.fps + VideoPainter::kScopeFrames +
                                   VideoPainter::kTriggerFrames + kWindowFrames + 2 * kFramesPerBuffer +
                                   (inverter_ ? kViewLookahead : 0);
  history_ = SoundHistory(span_frames);
  ticks_.resize(static_cast<std::size_t>(span_frames / kFramesPerBuffer + 2));
  if (inverter_) {
    const std::size_t ring_frames = ticks_.size() * kFramesPerBuffer;
    levels_.resize(ring_frames);
    currents_.resize(ring_frames);
    traces_.resize(ring_frames);
    SoundDefinition load;
    load.motor = kDefaultViewLoad;
    default_load_ = plan_sound(load, SoundParts{}, 1);
  }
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
    if (inverter_) keep_signals(block, i);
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
    if (inverter_) gather_signals(k, slot.sound_end, signals);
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

// Tick i of the block into the rings, at the tick's place: its levels, its
// currents (the motor's, else the default load's, carried from tick to
// tick here in order) and the carrier and references it was made from.
void VideoSink::Impl::keep_signals(const RenderedTicks& block, std::size_t i) {
  const std::size_t at = static_cast<std::size_t>(ticks_in_ % static_cast<std::int64_t>(ticks_.size())) * kFramesPerBuffer;
  const auto levels = block.levels.subspan(i * kFramesPerBuffer).first<kFramesPerBuffer>();
  std::copy(levels.begin(), levels.end(), levels_.begin() + static_cast<std::ptrdiff_t>(at));
  const std::span<PhaseCurrents, kFramesPerBuffer> currents(&currents_[at], kFramesPerBuffer);
  if (played_motor_) {
    const auto given = block.currents.subspan(i * kFramesPerBuffer, kFramesPerBuffer);
    std::copy(given.begin(), given.end(), currents.begin());
  } else {
    const TickRecord& record = block.ticks[i];
    const TickSound tick{record.decided.request.gain, record.speed, last_phase_, record.decided.request.fundamental_hz};
    load_state_ = motor_currents(currents, levels, tick, default_load_, load_state_);
  }
  tick_carrier_trace(std::span<CarrierTrace, kFramesPerBuffer>(&traces_[at], kFramesPerBuffer),
                     block.ticks[i].decided.request, last_phase_, last_carrier_);
}

// On a worker: the frames of signals frame k's views read, from its time on;
// past the sound in when it was submitted (the run's end), zero.
void VideoSink::Impl::gather_signals(std::int64_t k, std::int64_t sound_end, InverterWindow& window) const {
  const std::int64_t first = frame_position(k);
  window.levels.assign(static_cast<std::size_t>(kViewLookahead), LegLevels{});
  window.currents.assign(static_cast<std::size_t>(kViewLookahead), PhaseCurrents{});
  window.traces.assign(static_cast<std::size_t>(kViewLookahead), CarrierTrace{{}, {}, -1});
  const auto ring = static_cast<std::int64_t>(levels_.size());
  for (std::int64_t n = 0; n < kViewLookahead && first + n < sound_end; ++n) {
    const auto from = static_cast<std::size_t>((first + n) % ring);
    const auto to = static_cast<std::size_t>(n);
    window.levels[to] = levels_[from];
    window.currents[to] = currents_[from];
    window.traces[to] = traces_[from];
  }
  const VideoPainter::Tick& tick =
      ticks_[static_cast<std::size_t>(frame_tick(k) % static_cast<std::int64_t>(ticks_.size()))];
  const DriveTick& decided = tick.record.decided;
  window.request = decided.request;
  window.carrier_hz = decided.carrier_hz;
  const double local = static_cast<double>(first - (tick.record.tick - 1) * kFramesPerBuffer);
  const double phase = tick.start_phase + decided.request.fundamental_hz * local / kSampleRate;
  window.phase = phase - std::floor(phase);
  window.default_load = !played_motor_;
}

VideoSink::VideoSink(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file, WorkerPool& workers)
    : impl_(std::make_unique<Impl>(options, total_ticks, file, workers)) {}
VideoSink::~VideoSink() = default;
void VideoSink::consume(const RenderedTicks& block) { impl_->consume(block); }
void VideoSink::finish() { impl_->finish(); }
bool VideoSink::needs_levels() const { return impl_->needs_levels(); }

}  // namespace zarn
