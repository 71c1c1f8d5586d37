#include "render/plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "drive/lever_script.hpp"

namespace zarn {

namespace {

// The speed lane's marks: the largest step of 1, 2 or 5 times a power of ten
// that marks the full scale at least twice (the built-in's 130: every 50).
double speed_mark_step(double full_scale) {
  double step = std::pow(10.0, std::floor(std::log10(full_scale)));
  for (const double next : {0.5, 0.4, 0.5}) {
    if (full_scale / step >= 2) break;
    step *= next;
  }
  return step;
}

constexpr int kWindowFrames = 4096;       // 93 ms, 10.8 Hz a bin
constexpr int kMaxWindowsPerColumn = 16;  // long runs: a column averages this many windows at most
constexpr float kFloorDb = -90;           // the palette's ends, dB against a full-scale sine
constexpr float kCeilingDb = -20;

const Rgb kInk{0.13, 0.13, 0.15};
const Rgb kGrid{0.80, 0.80, 0.82};
const Rgb kMuted{0.40, 0.40, 0.44};
const Rgb kMarker{0.10, 0.10, 0.12};
const Rgb kSpeedLine{0.10, 0.30, 0.62};
const Rgb kSpeedFill{0.75, 0.84, 0.95};
const Rgb kPowerFill{0.55, 0.78, 0.55};
const Rgb kBrakeFill{0.92, 0.60, 0.55};

double scale_of(int width, int height) { return std::min(width / 1600.0, height / 900.0); }

// 5000 as "5000", 2.5 as "2.5", 0.05 as "0.05".
std::string short_number(double value) {
  std::array<char, 32> text;
  std::snprintf(text.data(), text.size(), "%g", value);
  return text.data();
}

}  // namespace

std::vector<double> frequency_marks(double low_hz, double high_hz, FrequencyScale scale) {
  std::vector<double> marks;
  if (scale == FrequencyScale::kLog) {
    for (double decade = 1; decade <= high_hz; decade *= 10) {
      for (const double m : {1.0, 2.0, 5.0}) {
        const double hz = m * decade;
        if (hz >= low_hz && hz <= high_hz && marks.size() < kMaxFrequencyMarks) marks.push_back(hz);
      }
    }
    return marks;
  }
  // Counted in whole steps from the range's own place: about 5 marks however
  // narrow the range or far from 0 (a step under a millionth of LOW would not
  // move a running sum). A mark a millionth of a step past HIGH still counts.
  const double step = tick_step(high_hz - low_hz, 5);
  const double last = std::floor(high_hz / step + 1e-6);
  for (double k = std::ceil(low_hz / step); k <= last && marks.size() < kMaxFrequencyMarks; ++k) {
    marks.push_back(k * step);
  }
  return marks;
}

PlotLayout plot_layout(int width, int height) {
  const double s = scale_of(width, height);
  PlotLayout layout{};
  layout.left = std::round(96 * s);
  layout.right = std::round(width - 84 * s);
  layout.speed_bottom = std::round(height - 62 * s);
  layout.speed_top = std::round(layout.speed_bottom - 96 * s);
  layout.lever_bottom = std::round(layout.speed_top - 16 * s);
  layout.lever_top = std::round(layout.lever_bottom - 72 * s);
  layout.mode_bottom = std::round(layout.lever_top - 16 * s);
  layout.mode_top = std::round(layout.mode_bottom - 18 * s);
  layout.spectrum_top = std::round(72 * s);
  layout.spectrum_bottom = std::round(layout.mode_top - 116 * s);
  return layout;
}

PlotSink::PlotSink(const PlotOptions& options, std::int64_t total_ticks, OutputFile& file)
    : options_(options),
      file_(file),
      layout_(plot_layout(options.width, options.height)),
      total_ticks_(std::max<std::int64_t>(total_ticks, 1)),
      columns_(static_cast<int>(layout_.right - layout_.left)),
      rows_(static_cast<int>(layout_.spectrum_bottom - layout_.spectrum_top)),
      spectrum_(kWindowFrames),
      history_(2 * kWindowFrames + kFramesPerBuffer),
      window_(kWindowFrames),
      levels_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), Spectrum::kFloorDb),
      ticks_per_group_(std::max<std::int64_t>(1, (total_ticks_ + 2 * columns_ - 1) / (2 * columns_))) {
  const double span = static_cast<double>(total_ticks_) * kFramesPerBuffer / columns_;
  windows_per_column_ = std::clamp(static_cast<int>(std::ceil(span / (kWindowFrames / 2))), 1, kMaxWindowsPerColumn);
  groups_.reserve(static_cast<std::size_t>((total_ticks_ + ticks_per_group_ - 1) / ticks_per_group_));
}

PlotSink::~PlotSink() = default;

void PlotSink::consume(const RenderedTicks& block) {
  for (std::size_t i = 0; i < block.ticks.size(); ++i) add_tick(block.ticks[i], block.buffer(i));
}

void PlotSink::add_tick(const TickRecord& tick, std::span<const StereoFrame> frames) {
  const std::int64_t index = ticks_seen_++;
  const auto speed = static_cast<float>(tick.speed);
  const auto lever = static_cast<std::int8_t>(tick.lever);
  const auto end_speed = static_cast<float>(tick.decided.next_speed);
  if (index % ticks_per_group_ == 0) {
    groups_.push_back({std::min(speed, end_speed), std::max(speed, end_speed), end_speed, lever, lever});
  } else {
    Group& group = groups_.back();
    group.speed_min = std::min({group.speed_min, speed, end_speed});
    group.speed_max = std::max({group.speed_max, speed, end_speed});
    group.speed_end = end_speed;
    group.lever_min = std::min(group.lever_min, lever);
    group.lever_max = std::max(group.lever_max, lever);
  }
  if (changes_.empty() || changes_.back().mode_index != tick.decided.mode_index ||
      entry_sounding_name(played_drive(), changes_.back().mode_index, changes_.back().lever) !=
          entry_sounding_name(played_drive(), tick.decided.mode_index, tick.lever)) {
    changes_.push_back({index, tick.decided.mode, tick.lever, tick.decided.mode_index});
  }
  history_.push(frames);
  analyse_ready_windows();
}

// Each column averages windows_per_column_ windows centred evenly across its
// span of the run; a window is taken once all its frames are in, or at the end.
void PlotSink::analyse_ready_windows() {
  const double total_frames = static_cast<double>(total_ticks_) * kFramesPerBuffer;
  const double column_frames = total_frames / columns_;
  const bool finished = ticks_seen_ >= total_ticks_;
  const std::int64_t windows = static_cast<std::int64_t>(columns_) * windows_per_column_;
  while (next_window_ < windows) {
    const std::int64_t column = next_window_ / windows_per_column_;
    const std::int64_t sub = next_window_ % windows_per_column_;
    const double centre =
        (static_cast<double>(column) + (static_cast<double>(sub) + 0.5) / windows_per_column_) * column_frames;
    const std::int64_t first = std::llround(centre) - kWindowFrames / 2;
    if (!finished && first + kWindowFrames > history_.end()) return;
    history_.read(first, window_);
    spectrum_.add(window_);
    ++next_window_;
    if (sub + 1 < windows_per_column_) continue;
    const std::vector<float>& db = spectrum_.take();
    for (int row = 0; row < rows_; ++row) {
      const double t = 1 - (row + 0.5) / rows_;  // 0 at the bottom row, 1 at the top
      const double hz = options_.scale == FrequencyScale::kLog
                            ? options_.low_hz * std::pow(options_.high_hz / options_.low_hz, t)
                            : options_.low_hz + (options_.high_hz - options_.low_hz) * t;
      levels_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column)] =
          db_at(db, spectrum_.bin_hz(), hz);
    }
  }
}

void PlotSink::finish() {
  analyse_ready_windows();
  SurfacePtr surface = make_image(options_.width, options_.height);
  {
    CairoPtr cr = make_context(surface.get());
    draw(cr.get());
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
  if (writer.failure) std::rethrow_exception(writer.failure);
  if (status != CAIRO_STATUS_SUCCESS) file_.fail(cairo_status_to_string(status));
}

void PlotSink::draw(cairo_t* cr) const {
  const double s = scale_of(options_.width, options_.height);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw_spectrogram(cr);
  draw_lanes(cr);
  draw_mode_labels(cr);

  const double seconds = static_cast<double>(total_ticks_) / kTicksPerSecond;
  set_colour(cr, kInk);
  draw_text(cr, "ZARN", layout_.left, 22 * s, 24 * s, 0, 0, true);
  const double after_name = layout_.left + text_width(cr, "ZARN", 24 * s, true) + 14 * s;
  // A drive of the user's is named before its lever script; the built-in's title is the script alone.
  const std::string drive_name = options_.drive == nullptr ? std::string() : options_.drive->name + " \u00b7 ";
  draw_text(cr, drive_name + "lever " + options_.title, after_name, 22 * s, 24 * s);
  set_colour(cr, kMuted);
  const std::string range = short_number(options_.low_hz) + "\u2013" + short_number(options_.high_hz) + " Hz, " +
                            (options_.scale == FrequencyScale::kLog ? "log" : "linear");
  draw_text(cr, short_number(seconds) + " s of sound \u00b7 spectrogram " + range, layout_.right, 28 * s, 15 * s, 1, 0);

  // Time axis under the speed lane.
  const double step = tick_step(seconds, 10);
  cairo_set_line_width(cr, 1);
  for (double t = 0; t <= seconds + 1e-9; t += step) {
    const double x = std::round(layout_.left + (layout_.right - layout_.left) * t / seconds) + 0.5;
    set_colour(cr, kInk);
    cairo_move_to(cr, x, layout_.speed_bottom);
    cairo_line_to(cr, x, layout_.speed_bottom + 6 * s);
    cairo_stroke(cr);
    draw_text(cr, tick_label(t, step), x, layout_.speed_bottom + 10 * s, 14 * s, 0.5, 0);
  }
  set_colour(cr, kMuted);
  draw_text(cr, "time (s)", (layout_.left + layout_.right) / 2, options_.height - 8 * s, 14 * s, 0.5, 1);
}

void PlotSink::draw_spectrogram(cairo_t* cr) const {
  const double s = scale_of(options_.width, options_.height);
  SurfacePtr image = make_image(columns_, rows_);
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (int row = 0; row < rows_; ++row) {
    auto* pixels = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
    for (int column = 0; column < columns_; ++column) {
      pixels[column] = level_pixel(Palette::kPaper,
                                   levels_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                                           static_cast<std::size_t>(column)],
                                   kFloorDb, kCeilingDb);
    }
  }
  cairo_surface_mark_dirty(image.get());
  cairo_set_source_surface(cr, image.get(), layout_.left, layout_.spectrum_top);
  cairo_paint(cr);

  // Frequency axis.
  const double height = layout_.spectrum_bottom - layout_.spectrum_top;
  const auto y_of = [&](double hz) {
    const double t = options_.scale == FrequencyScale::kLog
                         ? std::log(hz / options_.low_hz) / std::log(options_.high_hz / options_.low_hz)
                         : (hz - options_.low_hz) / (options_.high_hz - options_.low_hz);
    return layout_.spectrum_bottom - t * height;
  };
  const std::vector<double> marks = frequency_marks(options_.low_hz, options_.high_hz, options_.scale);
  const bool in_khz = options_.scale == FrequencyScale::kLinear && options_.high_hz >= 2000;
  cairo_set_line_width(cr, 1);
  for (const double hz : marks) {
    const double y = std::round(y_of(hz)) + 0.5;
    set_colour(cr, kInk);
    cairo_move_to(cr, layout_.left - 6 * s, y);
    cairo_line_to(cr, layout_.left, y);
    cairo_stroke(cr);
    const std::string label = in_khz ? short_number(hz / 1000) : short_number(hz);
    draw_text(cr, label, layout_.left - 10 * s, y, 14 * s, 1, 0.5);
  }
  cairo_save(cr);
  cairo_translate(cr, 22 * s, (layout_.spectrum_top + layout_.spectrum_bottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  set_colour(cr, kMuted);
  draw_text(cr, in_khz ? "frequency (kHz)" : "frequency (Hz)", 0, 0, 14 * s, 0.5, 0.5);
  cairo_restore(cr);
  set_colour(cr, kInk);
  cairo_rectangle(cr, layout_.left - 0.5, layout_.spectrum_top - 0.5, columns_ + 1, rows_ + 1);
  cairo_stroke(cr);

  // The palette, with its dB scale.
  const double bar_left = layout_.right + 16 * s;
  const double bar_width = 14 * s;
  cairo_pattern_t* ramp = cairo_pattern_create_linear(0, layout_.spectrum_bottom, 0, layout_.spectrum_top);
  constexpr int kStops = 32;
  for (int i = 0; i <= kStops; ++i) {
    const std::uint32_t pixel =
        level_pixel(Palette::kPaper, kFloorDb + (kCeilingDb - kFloorDb) * i / kStops, kFloorDb, kCeilingDb);
    cairo_pattern_add_color_stop_rgb(ramp, static_cast<double>(i) / kStops, ((pixel >> 16) & 0xff) / 255.0,
                                     ((pixel >> 8) & 0xff) / 255.0, (pixel & 0xff) / 255.0);
  }
  cairo_rectangle(cr, bar_left, layout_.spectrum_top, bar_width, height);
  cairo_set_source(cr, ramp);
  cairo_fill(cr);
  cairo_pattern_destroy(ramp);
  set_colour(cr, kInk);
  cairo_rectangle(cr, std::round(bar_left) - 0.5, layout_.spectrum_top - 0.5, std::round(bar_width) + 1, rows_ + 1);
  cairo_stroke(cr);
  for (float db = kCeilingDb; db >= kFloorDb; db -= 20) {
    const double y = layout_.spectrum_bottom - (db - kFloorDb) / (kCeilingDb - kFloorDb) * height;
    draw_text(cr, tick_label(db, 1), bar_left + bar_width + 4 * s, y, 12 * s, 0, 0.5);
  }
  set_colour(cr, kMuted);
  draw_text(cr, "dB", bar_left + bar_width / 2, layout_.spectrum_top - 8 * s, 12 * s, 0.5, 1);
}

void PlotSink::draw_lanes(cairo_t* cr) const {
  const double s = scale_of(options_.width, options_.height);
  const double width = layout_.right - layout_.left;
  const auto x_of = [&](double tick) { return layout_.left + width * tick / static_cast<double>(total_ticks_); };
  const auto lane_label = [&](const char* text, double top, double bottom) {
    cairo_save(cr);
    cairo_translate(cr, 22 * s, (top + bottom) / 2);
    cairo_rotate(cr, -M_PI / 2);
    set_colour(cr, kMuted);
    draw_text(cr, text, 0, 0, 14 * s, 0.5, 0.5);
    cairo_restore(cr);
  };

  // Mode band: one colour per mode, a dark marker at each change.
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    const double start = x_of(static_cast<double>(changes_[i].tick));
    const double end = i + 1 < changes_.size() ? x_of(static_cast<double>(changes_[i + 1].tick))
                                               : x_of(static_cast<double>(ticks_seen_));
    set_colour(cr, mode_colour(changes_[i].mode));
    cairo_rectangle(cr, start, layout_.mode_top, end - start, layout_.mode_bottom - layout_.mode_top);
    cairo_fill(cr);
  }
  lane_label("mode", layout_.mode_top - 20 * s, layout_.mode_bottom + 20 * s);

  // Lever: full power at the top as on the lever itself, neutral across the middle.
  const DriveDefinition& drive = played_drive();
  const double notch_height = (layout_.lever_bottom - layout_.lever_top) / (drive.lever_max() - drive.lever_min() + 1);
  const auto y_of_notch = [&](double position) {
    return layout_.lever_top + (position - drive.lever_min() + 0.5) * notch_height;
  };
  const double neutral = y_of_notch(0);
  cairo_set_line_width(cr, 1);
  set_colour(cr, kGrid);
  cairo_rectangle(cr, layout_.left + 0.5, layout_.lever_top + 0.5, width - 1,
                  layout_.lever_bottom - layout_.lever_top - 1);
  cairo_stroke(cr);
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const double x0 = x_of(static_cast<double>(g) * ticks_per_group_);
    const double x1 = x_of(std::min(static_cast<double>(g + 1) * ticks_per_group_, static_cast<double>(ticks_seen_)));
    for (const int position : {groups_[g].lever_min, groups_[g].lever_max}) {
      if (position == 0) continue;
      set_colour(cr, position < 0 ? kPowerFill : kBrakeFill);
      const double y = y_of_notch(position);
      cairo_rectangle(cr, x0, std::min(y, neutral), x1 - x0, std::abs(y - neutral));
      cairo_fill(cr);
    }
  }
  cairo_set_line_width(cr, 1.6 * s);
  set_colour(cr, kInk);
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const double x0 = x_of(static_cast<double>(g) * ticks_per_group_);
    const double x1 = x_of(std::min(static_cast<double>(g + 1) * ticks_per_group_, static_cast<double>(ticks_seen_)));
    const double y = y_of_notch(groups_[g].lever_max);
    if (g == 0) {
      cairo_move_to(cr, x0, y);
    } else {
      cairo_line_to(cr, x0, y_of_notch(groups_[g].lever_min));
      cairo_line_to(cr, x0, y);
    }
    cairo_line_to(cr, x1, y);
  }
  cairo_stroke(cr);
  set_colour(cr, kInk);
  for (const int position : {drive.lever_min(), 0, drive.lever_max()}) {
    draw_text(cr, notch_name(drive, position), layout_.left - 10 * s, y_of_notch(position), 13 * s, 1, 0.5);
  }
  lane_label("lever", layout_.lever_top, layout_.lever_bottom);

  // Speed against the meter's full scale.
  const double speed_height = layout_.speed_bottom - layout_.speed_top;
  const auto y_of_speed = [&](double speed) {
    return layout_.speed_bottom - speed / drive.speed_full_scale * speed_height;
  };
  cairo_set_line_width(cr, 1);
  const double speed_step = speed_mark_step(drive.speed_full_scale);
  for (double speed = 0; speed <= drive.speed_full_scale; speed += speed_step) {
    const double y = std::round(y_of_speed(speed)) + 0.5;
    set_colour(cr, kGrid);
    cairo_move_to(cr, layout_.left, y);
    cairo_line_to(cr, layout_.right, y);
    cairo_stroke(cr);
    set_colour(cr, kInk);
    draw_text(cr, tick_label(speed * drive.unit_per_speed, 1), layout_.left - 10 * s, y, 13 * s, 1, 0.5);
  }
  // A speed beyond the meter's full scale runs off the lane's top, not over the lever above it;
  // the line's half width past the top stays, so a curve at full scale is whole.
  cairo_save(cr);
  cairo_rectangle(cr, layout_.left, layout_.speed_top - 1.8 * s, layout_.right - layout_.left,
                  speed_height + 1.8 * s);
  cairo_clip(cr);
  cairo_move_to(cr, layout_.left, y_of_speed(0));
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const double x1 = x_of(std::min(static_cast<double>(g + 1) * ticks_per_group_, static_cast<double>(ticks_seen_)));
    cairo_line_to(cr, x1, y_of_speed(groups_[g].speed_end));
  }
  cairo_path_t* line = cairo_copy_path(cr);
  cairo_line_to(cr, x_of(static_cast<double>(ticks_seen_)), y_of_speed(0));
  cairo_close_path(cr);
  set_colour(cr, kSpeedFill);
  cairo_fill(cr);
  cairo_append_path(cr, line);
  cairo_path_destroy(line);
  cairo_set_line_width(cr, 1.8 * s);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  set_colour(cr, kSpeedLine);
  cairo_stroke(cr);
  cairo_restore(cr);
  const std::string speed_label = drive.speed_unit.empty() ? "speed" : "speed, " + drive.speed_unit;
  lane_label(speed_label.c_str(), layout_.speed_top, layout_.speed_bottom);
  set_colour(cr, kInk);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, layout_.left, layout_.speed_bottom + 0.5);
  cairo_line_to(cr, layout_.right, layout_.speed_bottom + 0.5);
  cairo_stroke(cr);

  // Markers last, over the lanes and faintly over the spectrogram.
  for (std::size_t i = 1; i < changes_.size(); ++i) {
    const double x = std::round(x_of(static_cast<double>(changes_[i].tick))) + 0.5;
    set_colour(cr, kMarker, 0.18);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x, layout_.lever_top);
    cairo_line_to(cr, x, layout_.speed_bottom);
    cairo_stroke(cr);
    set_colour(cr, kMarker);
    cairo_set_line_width(cr, std::max(1.0, std::round(1.5 * s)));
    cairo_move_to(cr, x, layout_.mode_top - 4 * s);
    cairo_line_to(cr, x, layout_.mode_bottom);
    cairo_stroke(cr);
  }
}

// Names over the band, upright, each where its change is or pushed right of
// the one before; a leader goes from the name to its marker.
void PlotSink::draw_mode_labels(cairo_t* cr) const {
  const double s = scale_of(options_.width, options_.height);
  const double width = layout_.right - layout_.left;
  const double size = 13 * s;
  const double pitch = size * 1.3;
  const double base = layout_.mode_top - 16 * s;
  double previous = -1e9;
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    const std::string_view name = entry_sounding_name(played_drive(), changes_[i].mode_index, changes_[i].lever);
    if (i > 0 && name == entry_sounding_name(played_drive(), changes_[i - 1].mode_index, changes_[i - 1].lever)) continue;
    // A free carrier's frequency goes beside its mode's name, a line of its own.
    const std::string carrier = carrier_text(mode_entry(played_drive(), changes_[i].mode_index));
    const double marker =
        layout_.left + width * static_cast<double>(changes_[i].tick) / static_cast<double>(total_ticks_);
    const double x = std::max(marker + size * 0.5, previous + pitch);
    if (x > layout_.right + size) break;
    previous = x;
    set_colour(cr, kMuted);
    cairo_set_line_width(cr, 0.8 * s);
    cairo_move_to(cr, marker, layout_.mode_top - 4 * s);
    cairo_line_to(cr, x - size * 0.5, base + 4 * s);
    cairo_line_to(cr, x - size * 0.5, base);
    cairo_stroke(cr);
    cairo_save(cr);
    cairo_translate(cr, x, base);
    cairo_rotate(cr, -M_PI / 2);
    set_colour(cr, kInk);
    draw_text(cr, name, 0, 0, size, 0, 1);
    cairo_restore(cr);
    if (carrier.empty()) continue;
    const double beside = x + size * 1.1;
    cairo_save(cr);
    cairo_translate(cr, beside, base);
    cairo_rotate(cr, -M_PI / 2);
    set_colour(cr, kMuted);
    draw_text(cr, carrier, 0, 0, size * 0.9, 0, 1);
    cairo_restore(cr);
    previous = beside;
  }
}

}  // namespace zarn
