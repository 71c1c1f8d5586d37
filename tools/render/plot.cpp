/*
 * Reduces a run, tick by tick, to data of the picture's own size and writes it as a PNG at the
 * end. Each tick updates the speed and lever groups, may add a mode change, and pushes its sound
 * into a short history, from which analyse_ready_windows fills the spectrogram column by column.
 * finish() hands the collected PlotData to paint_plot and streams the image into the output file.
 * Ticks must arrive in order, since their place in the run is counted here.
 */
#include "render/plot.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace zarn {

namespace {

constexpr int kWindowFrames = 4096;       // 93 ms, 10.8 Hz a bin
constexpr int kMaxWindowsPerColumn = 16;  // long runs: a column averages this many windows at most

}  // namespace

// A window still waiting after one tick ended beyond the sound held then, so after the next push
// it starts at most kWindowFrames + kFramesPerBuffer frames back. The history is asked for one
// window more than that.
PlotSink::PlotSink(const PlotOptions& options, std::int64_t total_ticks, OutputFile& file)
    : file_(file), spectrum_(kWindowFrames), history_(2 * kWindowFrames + kFramesPerBuffer), window_(kWindowFrames) {
  plot_.options = options;
  plot_.layout = plot_layout(options.width, options.height);
  // At least one tick, because the scales below and in the painter divide by this.
  plot_.total_ticks = std::max<std::int64_t>(total_ticks, 1);
  plot_.columns = static_cast<int>(plot_.layout.right - plot_.layout.left);
  plot_.rows = static_cast<int>(plot_.layout.spectrum_bottom - plot_.layout.spectrum_top);
  plot_.levels.assign(static_cast<std::size_t>(plot_.columns) * static_cast<std::size_t>(plot_.rows),
                      Spectrum::kFloorDb);
  // Rounded up so that there are at most two groups per column: 10000 ticks over 1420 columns give
  // 4 ticks a group and 2500 groups.
  plot_.ticks_per_group = std::max<std::int64_t>(1, (plot_.total_ticks + 2 * plot_.columns - 1) / (2 * plot_.columns));
  const double span = static_cast<double>(plot_.total_ticks) * kFramesPerBuffer / plot_.columns;
  // Enough windows to overlap by half: a column of 10000 frames needs 10000 / 2048, rounded up to
  // 5. Past 16 × 2048 frames a column, the cap spreads them further apart.
  windows_per_column_ = std::clamp(static_cast<int>(std::ceil(span / (kWindowFrames / 2))), 1, kMaxWindowsPerColumn);
  plot_.groups.reserve(
      static_cast<std::size_t>((plot_.total_ticks + plot_.ticks_per_group - 1) / plot_.ticks_per_group));
}

PlotSink::~PlotSink() = default;

void PlotSink::consume(const RenderedTicks& block) {
  for (std::size_t i = 0; i < block.ticks.size(); ++i) add_tick(block.ticks[i], block.buffer(i));
}

void PlotSink::add_tick(const TickRecord& tick, std::span<const StereoFrame> frames) {
  const std::int64_t index = plot_.ticks_seen++;
  const auto speed = static_cast<float>(tick.speed);
  const auto lever = static_cast<std::int8_t>(tick.lever);
  const auto end_speed = static_cast<float>(tick.decided.next_speed);
  // Index 0 opens the first group, so back() below has a group to widen. Keeping the extremes lets
  // a brief lever move survive the grouping.
  if (index % plot_.ticks_per_group == 0) {
    plot_.groups.push_back({std::min(speed, end_speed), std::max(speed, end_speed), end_speed, lever, lever});
  } else {
    PlotGroup& group = plot_.groups.back();
    group.speed_min = std::min({group.speed_min, speed, end_speed});
    group.speed_max = std::max({group.speed_max, speed, end_speed});
    group.speed_end = end_speed;
    group.lever_min = std::min(group.lever_min, lever);
    group.lever_max = std::max(group.lever_max, lever);
  }
  // A lever move within one mode counts as a change too when it alters the sounding name.
  if (plot_.changes.empty() || plot_.changes.back().mode_index != tick.decided.mode_index ||
      entry_sounding_name(plot_.drive(), plot_.changes.back().mode_index, plot_.changes.back().lever) !=
          entry_sounding_name(plot_.drive(), tick.decided.mode_index, tick.lever)) {
    plot_.changes.push_back({index, tick.decided.mode, tick.lever, tick.decided.mode_index});
  }
  history_.push(frames);
  analyse_ready_windows();
}

// Each column averages windows_per_column_ windows centred evenly across its
// span of the run; a window is taken once all its frames are in, or at the end.
void PlotSink::analyse_ready_windows() {
  const double total_frames = static_cast<double>(plot_.total_ticks) * kFramesPerBuffer;
  const double column_frames = total_frames / plot_.columns;
  const bool finished = plot_.ticks_seen >= plot_.total_ticks;
  const std::int64_t windows = static_cast<std::int64_t>(plot_.columns) * windows_per_column_;
  while (next_window_ < windows) {
    const std::int64_t column = next_window_ / windows_per_column_;
    const std::int64_t sub = next_window_ % windows_per_column_;
    // With 4 windows a column, window 9 is sub-window 1 of column 2, centred 2.375 columns into
    // the run.
    const double centre =
        (static_cast<double>(column) + (static_cast<double>(sub) + 0.5) / windows_per_column_) * column_frames;
    const std::int64_t first = std::llround(centre) - kWindowFrames / 2;
    // Centres only move forward, so when this window lacks sound the later ones do too.
    // next_window_ stays put and the next tick resumes here.
    if (!finished && first + kWindowFrames > history_.end()) return;
    history_.read(first, window_);
    spectrum_.add(window_);
    ++next_window_;
    if (sub + 1 < windows_per_column_) continue;
    const std::vector<float>& db = spectrum_.take();
    for (int row = 0; row < plot_.rows; ++row) {
      // Sampled at the row's middle. Halfway up a 20 to 5000 Hz range this gives about 316 Hz on
      // the log scale and 2510 on the linear one; y_of in the painter is the inverse and must
      // change with it.
      const double t = 1 - (row + 0.5) / plot_.rows;  // 0 at the bottom row, 1 at the top
      const double hz = plot_.options.scale == FrequencyScale::kLog
                            ? plot_.options.low_hz * std::pow(plot_.options.high_hz / plot_.options.low_hz, t)
                            : plot_.options.low_hz + (plot_.options.high_hz - plot_.options.low_hz) * t;
      plot_.levels[static_cast<std::size_t>(row) * static_cast<std::size_t>(plot_.columns) +
                   static_cast<std::size_t>(column)] = db_at(db, spectrum_.bin_hz(), hz);
    }
  }
}

void PlotSink::finish() {
  analyse_ready_windows();
  SurfacePtr surface = make_image(plot_.options.width, plot_.options.height);
  {
    CairoPtr cr = make_context(surface.get());
    paint_plot(cr.get(), plot_);
    check_drawn(cr.get());
  }
  cairo_surface_flush(surface.get());
  // cairo calls back from C: what the file throws waits until cairo has returned.
  struct Writer {
    OutputFile& file;
    std::exception_ptr failure;
  } writer{file_, nullptr};
  const auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    auto& w = *static_cast<Writer*>(closure);
    try {
      w.file.write(std::as_bytes(std::span(data, length)));
      return CAIRO_STATUS_SUCCESS;
    } catch (...) {
      w.failure = std::current_exception();
      return CAIRO_STATUS_WRITE_ERROR;
    }
  };
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), write, &writer);
  // The file's own exception goes first, as it holds the real reason where cairo's status reports
  // just a write error.
  if (writer.failure) std::rethrow_exception(writer.failure);
  if (status != CAIRO_STATUS_SUCCESS) file_.fail(cairo_status_to_string(status));
}

}  // namespace zarn
