#include "render/video.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "drive/lever_script.hpp"
#include "render/drawing.hpp"
#include "render/spectrum.hpp"
#include "render/threads.hpp"
#include "render/video_encoder.hpp"

namespace zarn {

namespace {

// The frame is designed at 1280 × 720 and scaled to the size asked for.
constexpr double kDesignWidth = 1280;
constexpr double kDesignHeight = 720;
constexpr double kWindowPixel = 1.5;  // design units per pixel of the program's 320 × 240 window

constexpr double kVisibleSeconds = 8;  // of the scrolling spectrogram
constexpr int kWindowFrames = 2048;    // 46 ms, 21.5 Hz a bin
constexpr double kHighHz = 5000;
constexpr float kFloorDb = -90;
constexpr float kCeilingDb = -20;
constexpr std::int64_t kScopeFrames = 882;    // 20 ms of output on the oscilloscope
constexpr std::int64_t kTriggerFrames = 441;  // it waits up to 10 ms for a carrier segment to begin
constexpr double kScopeFullScale = 16384;     // the loudest mix is 15000 either way
constexpr int kMaxInFlight = 48;              // frames drawn ahead of the encoder, at most

struct Box {
  double x, y, w, h;  // design units
};
constexpr Box kTitleBar{24, 24, 320 * kWindowPixel, 18 * kWindowPixel};
constexpr Box kClient{24, 24 + 18 * kWindowPixel, 320 * kWindowPixel, 240 * kWindowPixel};
constexpr Box kSpectrum{584, 24, 672, 412};
constexpr Box kScope{584, 484, 672, 212};
constexpr double kReadoutTop = 448;

const Rgb kBackground{0.07, 0.075, 0.095};
const Rgb kPanel{0.03, 0.03, 0.045};
const Rgb kText{0.93, 0.93, 0.95};
const Rgb kLabel{0.55, 0.57, 0.63};
const Rgb kFace{0xd4 / 255.0, 0xd0 / 255.0, 0xc8 / 255.0};  // the classic button face
const Rgb kShadow{0x80 / 255.0, 0x80 / 255.0, 0x80 / 255.0};
const Rgb kDarkShadow{0x40 / 255.0, 0x40 / 255.0, 0x40 / 255.0};
const Rgb kHighlight{1, 1, 1};
const Rgb kMeterFill{0x0a / 255.0, 0x24 / 255.0, 0x6a / 255.0};  // the classic selection blue
const Rgb kLeft{0.35, 0.85, 0.95};
const Rgb kRight{0.98, 0.62, 0.30};

constexpr std::array<int, 3> kMeterMax{kSpeedBarMax, kRampBarMax, kEffortBarMax};
constexpr std::array<const char*, 3> kMeterNames{"speed", "ramp", "effort"};

std::string fixed(double value, int decimals) {
  std::array<char, 48> text;
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return text.data();
}

// A classic sunken (or raised) edge around a box, in window pixels.
void edge(cairo_t* cr, double x, double y, double w, double h, bool sunken) {
  const Rgb outer_light = sunken ? kShadow : kHighlight;
  const Rgb outer_dark = sunken ? kHighlight : kDarkShadow;
  cairo_set_line_width(cr, 1);
  set_colour(cr, outer_light);
  cairo_move_to(cr, x + 0.5, y + h);
  cairo_line_to(cr, x + 0.5, y + 0.5);
  cairo_line_to(cr, x + w, y + 0.5);
  cairo_stroke(cr);
  set_colour(cr, outer_dark);
  cairo_move_to(cr, x + w - 0.5, y);
  cairo_line_to(cr, x + w - 0.5, y + h - 0.5);
  cairo_line_to(cr, x, y + h - 0.5);
  cairo_stroke(cr);
}

}  // namespace

std::int64_t video_frame_count(std::int64_t ticks, int fps) {
  return (ticks * fps + kTicksPerSecond - 1) / kTicksPerSecond;
}

double VideoLayout::thumb_y(int notch) { return 92 + (notch - kNotchMin) * 136.0 / (kNotchMax - kNotchMin); }

VideoLayout video_layout(int width, int height) {
  VideoLayout layout{};
  layout.scale = std::min(width / kDesignWidth, height / kDesignHeight);
  const double x0 = (width - kDesignWidth * layout.scale) / 2;
  const double y0 = (height - kDesignHeight * layout.scale) / 2;
  layout.client_x = x0 + kClient.x * layout.scale;
  layout.client_y = y0 + kClient.y * layout.scale;
  layout.window_pixel = kWindowPixel * layout.scale;
  return layout;
}

class VideoSink::Impl {
 public:
  Impl(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file);
  ~Impl();
  void consume(const RenderedTicks& block);
  void finish();

 private:
  struct Tick {
    TickRecord record;
    double start_phase;
  };
  struct Slot {
    AVFrame* picture = nullptr;
    std::int64_t frame = -1;
    std::int64_t sound_end = 0;  // the frames of sound in when it was submitted: the worker reads no further
    bool done = false;
  };
  struct Worker {
    SurfacePtr surface;
    SwsContext* scale = nullptr;
  };

  // Frame k's place in the sound.
  std::int64_t frame_position(std::int64_t k) const { return k * kSampleRate / options_.fps; }
  std::int64_t frame_tick(std::int64_t k) const { return k * kTicksPerSecond / options_.fps; }
  // The newest spectrogram column frame k shows: the last one centred at or before it.
  std::int64_t last_column(std::int64_t k) const {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(frame_position(k)) / column_frames_));
  }
  std::int64_t column_centre(std::int64_t c) const { return std::llround(static_cast<double>(c) * column_frames_); }

  void draw_background();
  void submit_ready_frames(bool finishing);
  void compute_columns(std::int64_t through);
  void retire_oldest();
  void work();
  void stop();  // the workers return once they are done with the frame they hold
  void paint(Worker& worker, const Slot& slot) const;
  void paint_window(cairo_t* cr, const Tick& tick) const;
  void paint_readouts(cairo_t* cr, const Tick& tick, std::int64_t k) const;
  void paint_scope(cairo_t* cr, const Tick& tick, std::int64_t k, std::int64_t sound_end) const;
  void paint_spectrum(unsigned char* data, int stride, std::int64_t k) const;

  VideoOptions options_;
  std::int64_t total_frames_;
  VideoEncoder encoder_;
  double scale_;
  double origin_x_, origin_y_;
  // The spectrogram's place in pixels; one column per pixel.
  int spectrum_x_, spectrum_y_, spectrum_w_, spectrum_h_;
  double column_frames_;
  SurfacePtr background_;
  const unsigned char* background_pixels_ = nullptr;  // read by every worker, written before they start

  // Rings the workers read while the main thread fills them ahead; each holds
  // what the frames in flight can reach and what the next tick brings.
  std::vector<Tick> ticks_;
  std::int64_t ticks_in_ = 0;
  std::vector<StereoFrame> sound_;
  std::int64_t sound_in_ = 0;
  std::vector<std::uint32_t> columns_;  // a ring of spectrogram columns, coloured, row-major
  std::int64_t ring_columns_;
  std::int64_t columns_done_ = 0;
  Spectrum spectrum_;
  std::vector<float> window_;
  double last_phase_ = 0;

  std::int64_t next_frame_ = 0;
  std::deque<Slot*> in_flight_;  // in frame order
  std::vector<Slot> slots_;
  std::vector<Slot*> free_slots_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable frame_done_;
  std::deque<Slot*> queue_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

VideoSink::Impl::Impl(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file)
    : options_(options),
      total_frames_(video_frame_count(total_ticks, options.fps)),
      encoder_(options.container, options.width, options.height, options.fps, file),
      scale_(video_layout(options.width, options.height).scale),
      origin_x_((options.width - kDesignWidth * scale_) / 2),
      origin_y_((options.height - kDesignHeight * scale_) / 2),
      spectrum_(kWindowFrames),
      window_(kWindowFrames) {
  spectrum_x_ = static_cast<int>(std::lround(origin_x_ + kSpectrum.x * scale_));
  spectrum_y_ = static_cast<int>(std::lround(origin_y_ + kSpectrum.y * scale_));
  spectrum_w_ = static_cast<int>(std::lround(kSpectrum.w * scale_));
  spectrum_h_ = static_cast<int>(std::lround(kSpectrum.h * scale_));
  column_frames_ = kVisibleSeconds * kSampleRate / spectrum_w_;

  const int in_flight = std::clamp(2 * options.jobs, 2, kMaxInFlight);
  // Frames in flight, the next frame's lookahead and one tick more, with room to spare.
  const std::int64_t span_frames = (in_flight + 2) * kSampleRate / options.fps + kScopeFrames + kTriggerFrames +
                                   kWindowFrames + 2 * kFramesPerBuffer;
  sound_.resize(static_cast<std::size_t>(span_frames));
  ticks_.resize(static_cast<std::size_t>(span_frames / kFramesPerBuffer + 2));
  ring_columns_ = spectrum_w_ + static_cast<std::int64_t>(std::ceil(span_frames / column_frames_)) + 2;
  columns_.resize(static_cast<std::size_t>(ring_columns_) * static_cast<std::size_t>(spectrum_h_));

  draw_background();
  cairo_surface_flush(background_.get());
  background_pixels_ = cairo_image_surface_get_data(background_.get());
  slots_.resize(static_cast<std::size_t>(in_flight));
  for (Slot& slot : slots_) {
    slot.picture = encoder_.allocate_picture();
    free_slots_.push_back(&slot);
  }
  try {
    start_threads(threads_, std::max(options.jobs, 1), [this] { work(); }, [this] { stop(); });
  } catch (...) {
    for (Slot& slot : slots_) av_frame_free(&slot.picture);
    throw;
  }
}

VideoSink::Impl::~Impl() {
  stop();
  for (std::thread& thread : threads_) thread.join();
  for (Slot& slot : slots_) av_frame_free(&slot.picture);
}

void VideoSink::Impl::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
}

void VideoSink::Impl::consume(const RenderedTicks& block) {
  for (std::size_t i = 0; i < block.ticks.size(); ++i) {
    const TickRecord& record = block.ticks[i];
    ticks_[static_cast<std::size_t>(ticks_in_ % static_cast<std::int64_t>(ticks_.size()))] = {record, last_phase_};
    ++ticks_in_;
    last_phase_ = record.phase_after;
    const auto buffer = block.buffer(i);
    for (const StereoFrame& frame : buffer) {
      sound_[static_cast<std::size_t>(sound_in_ % static_cast<std::int64_t>(sound_.size()))] = frame;
      ++sound_in_;
    }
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
      const std::int64_t needed = std::max(frame_position(k) + kScopeFrames + kTriggerFrames,
                                           column_centre(last_column(k)) + kWindowFrames / 2);
      if (frame_tick(k) >= ticks_in_ || needed > sound_in_) return;
    }
    if (free_slots_.empty()) retire_oldest();
    compute_columns(last_column(k));
    Slot* slot = free_slots_.back();
    free_slots_.pop_back();
    // The encoder may still hold the slot's last picture.
    if (const int error = av_frame_make_writable(slot->picture); error < 0) {
      throw LibraryError("FFmpeg cannot give a picture back to draw into: " + ffmpeg_error_text(error));
    }
    slot->frame = k;
    slot->sound_end = sound_in_;
    slot->done = false;
    in_flight_.push_back(slot);
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(slot);
    }
    work_ready_.notify_one();
    ++next_frame_;
  }
}

void VideoSink::Impl::retire_oldest() {
  Slot* slot = in_flight_.front();
  {
    std::unique_lock lock(mutex_);
    frame_done_.wait(lock, [&] { return slot->done || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }
  in_flight_.pop_front();
  encoder_.add_picture(slot->picture);
  free_slots_.push_back(slot);
}

void VideoSink::Impl::compute_columns(std::int64_t through) {
  const auto ring = static_cast<std::int64_t>(sound_.size());
  for (; columns_done_ <= through; ++columns_done_) {
    const std::int64_t first = column_centre(columns_done_) - kWindowFrames / 2;
    for (std::int64_t i = 0; i < kWindowFrames; ++i) {
      const std::int64_t at = first + i;
      if (at < 0 || at >= sound_in_) {
        window_[static_cast<std::size_t>(i)] = 0;
      } else {
        const StereoFrame& frame = sound_[static_cast<std::size_t>(at % ring)];
        window_[static_cast<std::size_t>(i)] = (static_cast<float>(frame.left) + frame.right) * 0.5f;
      }
    }
    spectrum_.add(window_);
    const std::vector<float>& db = spectrum_.take();
    const auto column = static_cast<std::size_t>(columns_done_ % ring_columns_);
    for (int row = 0; row < spectrum_h_; ++row) {
      const double hz = kHighHz * (1 - (row + 0.5) / spectrum_h_);
      columns_[static_cast<std::size_t>(row) * static_cast<std::size_t>(ring_columns_) + column] =
          level_pixel(Palette::kScreen, db_at(db, spectrum_.bin_hz(), hz), kFloorDb, kCeilingDb);
    }
  }
}

void VideoSink::Impl::work() {
  Worker worker;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    Slot* slot = queue_.front();
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
      // Made with the first frame, so a failure reaches the main thread like any other.
      if (!worker.surface) worker.surface = make_image(options_.width, options_.height);
      if (worker.scale == nullptr) {
        worker.scale = sws_getContext(options_.width, options_.height, AV_PIX_FMT_BGRA, options_.width,
                                      options_.height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
        if (worker.scale == nullptr) {
          throw LibraryError("FFmpeg cannot convert " + std::to_string(options_.width) + "x" +
                             std::to_string(options_.height) + " pictures to YUV: " + ffmpeg_error_text(AVERROR(ENOMEM)));
        }
        // Studio-range BT.709, as the stream is tagged.
        sws_setColorspaceDetails(worker.scale, sws_getCoefficients(SWS_CS_ITU709), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
      }
      paint(worker, *slot);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
    slot->done = true;
    frame_done_.notify_all();
  }
  sws_freeContext(worker.scale);
}

void VideoSink::Impl::paint(Worker& worker, const Slot& slot) const {
  const std::int64_t k = slot.frame;
  cairo_surface_t* surface = worker.surface.get();
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::memcpy(data, background_pixels_, static_cast<std::size_t>(stride) * static_cast<std::size_t>(options_.height));
  paint_spectrum(data, stride, k);
  cairo_surface_mark_dirty(surface);

  const Tick& tick = ticks_[static_cast<std::size_t>(frame_tick(k) % static_cast<std::int64_t>(ticks_.size()))];
  {
    CairoPtr cr = make_context(surface);
    cairo_translate(cr.get(), origin_x_, origin_y_);
    cairo_scale(cr.get(), scale_, scale_);
    paint_scope(cr.get(), tick, k, slot.sound_end);
    paint_readouts(cr.get(), tick, k);
    cairo_translate(cr.get(), kClient.x, kClient.y);
    cairo_scale(cr.get(), kWindowPixel, kWindowPixel);
    paint_window(cr.get(), tick);
    check_drawn(cr.get());
  }
  cairo_surface_flush(surface);
  const std::uint8_t* planes[1] = {data};
  const int strides[1] = {stride};
  sws_scale(worker.scale, planes, strides, 0, options_.height, slot.picture->data, slot.picture->linesize);
}

// The visible columns, copied out of the ring row by row: the newest at the right edge.
void VideoSink::Impl::paint_spectrum(unsigned char* data, int stride, std::int64_t k) const {
  const std::int64_t newest = last_column(k);
  const std::int64_t oldest = std::max<std::int64_t>(newest - spectrum_w_ + 1, 0);
  if (newest < 0) return;
  for (std::int64_t c = oldest; c <= newest;) {
    const std::int64_t slot = c % ring_columns_;
    const std::int64_t run = std::min(newest - c + 1, ring_columns_ - slot);
    const std::int64_t x = spectrum_x_ + spectrum_w_ - 1 - (newest - c);
    for (int row = 0; row < spectrum_h_; ++row) {
      std::memcpy(data + static_cast<std::ptrdiff_t>(spectrum_y_ + row) * stride + x * 4,
                  &columns_[static_cast<std::size_t>(row * ring_columns_ + slot)], static_cast<std::size_t>(run) * 4);
    }
    c += run;
  }
}

// Triggered on the start of a carrier segment, so the pulses stand still.
void VideoSink::Impl::paint_scope(cairo_t* cr, const Tick& tick, std::int64_t k, std::int64_t sound_end) const {
  const std::int64_t position = frame_position(k);
  const std::int64_t tick_start = (tick.record.tick - 1) * kFramesPerBuffer;
  const double hz = tick.record.decided.request.fundamental_hz;
  const double segments = tick.record.decided.request.segments_per_cycle;
  std::int64_t start = position;
  if (hz > 0 && segments > 0) {
    const double local = static_cast<double>(position - tick_start);
    const double at = (tick.start_phase + hz * local / kSampleRate) * segments;
    const double next = std::floor(at) + 1;
    const auto trigger =
        tick_start + static_cast<std::int64_t>(std::ceil((next / segments - tick.start_phase) * kSampleRate / hz));
    if (trigger >= position && trigger - position <= kTriggerFrames) start = trigger;
  }
  const auto ring = static_cast<std::int64_t>(sound_.size());
  const double mid = kScope.y + kScope.h / 2;
  const double half = kScope.h / 2 - 6;
  cairo_save(cr);
  cairo_rectangle(cr, kScope.x, kScope.y, kScope.w, kScope.h);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const bool left : {true, false}) {
    for (std::int64_t i = 0; i < kScopeFrames; ++i) {
      const std::int64_t at = start + i;
      double sample = 0;
      if (at >= 0 && at < sound_end) {
        const StereoFrame& frame = sound_[static_cast<std::size_t>(at % ring)];
        sample = left ? frame.left : frame.right;
      }
      const double x = kScope.x + kScope.w * static_cast<double>(i) / (kScopeFrames - 1);
      const double y = mid - sample / kScopeFullScale * half;
      if (i == 0)
        cairo_move_to(cr, x, y);
      else
        cairo_line_to(cr, x, y);
    }
    set_colour(cr, left ? kLeft : kRight, 0.9);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void VideoSink::Impl::paint_readouts(cairo_t* cr, const Tick& tick, std::int64_t k) const {
  const DriveTick& decided = tick.record.decided;
  const double seconds = static_cast<double>(k) / options_.fps;
  set_colour(cr, kText);
  const double values = kReadoutTop + 22;
  draw_text(cr, fixed(seconds, 2) + " s", 24, values, 30);
  draw_text(cr, fixed(tick.record.speed, 2), 204, values, 30);
  draw_text(cr, notch_name(tick.record.lever), 384, values, 30);
  const Rgb colour = mode_colour(decided.mode);
  set_colour(cr, {0.35 + 0.65 * colour.r, 0.35 + 0.65 * colour.g, 0.35 + 0.65 * colour.b});
  draw_text(cr, mode_name(decided.mode, decided.notch_effort), 24, values + 88, 36, 0, 0, true);
  set_colour(cr, kText);
  draw_text(cr, fixed(decided.request.fundamental_hz, 2) + " Hz", 24, values + 176, 30);
  draw_text(cr, std::to_string(decided.request.segments_per_cycle), 384, values + 176, 30);
}

// The meters' fills and the lever's thumb, in window pixels.
void VideoSink::Impl::paint_window(cairo_t* cr, const Tick& tick) const {
  const MeterPositions& meters = tick.record.decided.meters;
  const std::array<int, 3> positions{meters.speed_bar, meters.ramp_bar, meters.effort_bar};
  for (std::size_t i = 0; i < 3; ++i) {
    const double fraction = std::clamp(static_cast<double>(positions[i]) / kMeterMax[i], 0.0, 1.0);
    const double width = (VideoLayout::kMeterRight - VideoLayout::kMeterLeft) * fraction;
    const double top = 16.0 * static_cast<double>(i);
    set_colour(cr, kMeterFill);
    cairo_rectangle(cr, VideoLayout::kMeterLeft, top + 1, width, 14);
    cairo_fill(cr);
    // The meter's name at its left end: light over the fill, grey beyond it.
    for (const bool over_fill : {true, false}) {
      cairo_save(cr);
      cairo_rectangle(cr, over_fill ? 0 : VideoLayout::kMeterLeft + width, top,
                      over_fill ? VideoLayout::kMeterLeft + width : 320, 16);
      cairo_clip(cr);
      set_colour(cr, over_fill ? Rgb{0.85, 0.88, 0.95} : kShadow);
      draw_text(cr, kMeterNames[i], 4, top + 8, 7, 0, 0.5);
      cairo_restore(cr);
    }
  }

  // The thumb: a raised 21 × 11 button centred on the channel.
  const double y = VideoLayout::thumb_y(tick.record.lever);
  const double left = VideoLayout::kThumbX - 10.5;
  const double top = y - 5.5;
  set_colour(cr, kFace);
  cairo_rectangle(cr, left, top, 21, 11);
  cairo_fill(cr);
  edge(cr, left, top, 21, 11, false);
  set_colour(cr, kShadow);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, left + 1, top + 10.5);
  cairo_line_to(cr, left + 20, top + 10.5);
  cairo_stroke(cr);
}

void VideoSink::Impl::draw_background() {
  background_ = make_image(options_.width, options_.height);
  const CairoPtr owner = make_context(background_.get());
  cairo_t* cr = owner.get();
  set_colour(cr, kBackground);
  cairo_paint(cr);
  cairo_translate(cr, origin_x_, origin_y_);
  cairo_scale(cr, scale_, scale_);

  // The program's window: a title bar, the client area in the button face.
  cairo_pattern_t* title = cairo_pattern_create_linear(kTitleBar.x, 0, kTitleBar.x + kTitleBar.w, 0);
  cairo_pattern_add_color_stop_rgb(title, 0, 0x0a / 255.0, 0x24 / 255.0, 0x6a / 255.0);
  cairo_pattern_add_color_stop_rgb(title, 1, 0xa6 / 255.0, 0xca / 255.0, 0xf0 / 255.0);
  cairo_rectangle(cr, kTitleBar.x, kTitleBar.y, kTitleBar.w, kTitleBar.h);
  cairo_set_source(cr, title);
  cairo_fill(cr);
  cairo_pattern_destroy(title);
  set_colour(cr, kHighlight);
  draw_text(cr, "ZARN", kTitleBar.x + 8, kTitleBar.y + kTitleBar.h / 2, 15, 0, 0.5, true);
  set_colour(cr, kFace);
  cairo_rectangle(cr, kClient.x, kClient.y, kClient.w, kClient.h);
  cairo_fill(cr);

  cairo_save(cr);
  cairo_translate(cr, kClient.x, kClient.y);
  cairo_scale(cr, kWindowPixel, kWindowPixel);
  for (int i = 0; i < 3; ++i) edge(cr, 0, 16.0 * i, 320, 16, true);
  // The lever: its channel, a tick on both sides of each notch, and their names.
  set_colour(cr, kFace);
  edge(cr, VideoLayout::kThumbX - 2, VideoLayout::thumb_y(kNotchMin) - 4, 4,
       VideoLayout::thumb_y(kNotchMax) - VideoLayout::thumb_y(kNotchMin) + 8, true);
  cairo_set_line_width(cr, 1);
  for (int notch = kNotchMin; notch <= kNotchMax; ++notch) {
    const double y = std::round(VideoLayout::thumb_y(notch)) + 0.5;
    set_colour(cr, {0, 0, 0});
    cairo_move_to(cr, 5, y);
    cairo_line_to(cr, 8, y);
    cairo_move_to(cr, 34, y);
    cairo_line_to(cr, 37, y);
    cairo_stroke(cr);
    set_colour(cr, notch == 0 ? Rgb{0, 0, 0} : Rgb{0.25, 0.25, 0.25});
    draw_text(cr, notch_name(notch), 44, y, 8, 0, 0.5, notch == 0);
  }
  cairo_restore(cr);

  // Readout captions.
  set_colour(cr, kLabel);
  for (const auto& [text, x, y] :
       {std::tuple{"TIME", 24.0, kReadoutTop}, std::tuple{"SPEED", 204.0, kReadoutTop},
        std::tuple{"LEVER", 384.0, kReadoutTop}, std::tuple{"MODE", 24.0, kReadoutTop + 88},
        std::tuple{"FUNDAMENTAL", 24.0, kReadoutTop + 176}, std::tuple{"SEGMENTS A CYCLE", 384.0, kReadoutTop + 176}}) {
    draw_text(cr, text, x, y, 13, 0, 0, true);
  }
  draw_text(cr, "lever " + options_.title, 24, 696, 13, 0, 1);

  // The spectrogram's frame and axes.
  set_colour(cr, kPanel);
  cairo_rectangle(cr, kScope.x, kScope.y, kScope.w, kScope.h);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  set_colour(cr, kLabel, 0.25);
  for (int i = 1; i < 4; ++i) {
    const double y = kScope.y + kScope.h * i / 4;
    cairo_move_to(cr, kScope.x, y);
    cairo_line_to(cr, kScope.x + kScope.w, y);
  }
  for (int i = 1; i < 10; ++i) {
    const double x = kScope.x + kScope.w * i / 10;
    cairo_move_to(cr, x, kScope.y);
    cairo_line_to(cr, x, kScope.y + kScope.h);
  }
  cairo_stroke(cr);
  set_colour(cr, kLabel);
  draw_text(cr, "OUTPUT", kScope.x, kScope.y - 10, 13, 0, 1, true);
  const double caption = text_width(cr, "OUTPUT", 13, true) + 12;
  set_colour(cr, kLeft);
  draw_text(cr, "left", kScope.x + caption, kScope.y - 10, 13, 0, 1);
  set_colour(cr, kRight);
  draw_text(cr, "right", kScope.x + caption + text_width(cr, "left", 13) + 10, kScope.y - 10, 13, 0, 1);
  set_colour(cr, kLabel);
  draw_text(cr, "20 ms", kScope.x + kScope.w, kScope.y - 10, 13, 1, 1);

  set_colour(cr, {0, 0, 0});
  cairo_rectangle(cr, kSpectrum.x, kSpectrum.y, kSpectrum.w, kSpectrum.h);
  cairo_fill(cr);
  set_colour(cr, kLabel);
  for (int khz = 0; khz <= 5; ++khz) {
    const double y = kSpectrum.y + kSpectrum.h * (1 - khz / (kHighHz / 1000));
    draw_text(cr, std::to_string(khz), kSpectrum.x - 10, y, 13, 1, 0.5);
  }
  draw_text(cr, "kHz", kSpectrum.x - 10, kSpectrum.y - 10, 13, 1, 1);
  for (int s = 0; s < static_cast<int>(kVisibleSeconds); s += 2) {
    const double x = kSpectrum.x + kSpectrum.w * (1 - s / kVisibleSeconds);
    draw_text(cr, s == 0 ? "now" : "\u2212" + std::to_string(s) + " s", x, kSpectrum.y + kSpectrum.h + 8, 13,
              s == 0 ? 1 : 0.5, 0);
  }
  draw_text(cr, "SPECTROGRAM", kSpectrum.x, kSpectrum.y + kSpectrum.h + 8, 13, 0, 0, true);
}

VideoSink::VideoSink(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file)
    : impl_(std::make_unique<Impl>(options, total_ticks, file)) {}
VideoSink::~VideoSink() = default;
void VideoSink::consume(const RenderedTicks& block) { impl_->consume(block); }
void VideoSink::finish() { impl_->finish(); }

}  // namespace zarn
