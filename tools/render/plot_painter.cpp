/*
 * Paints the finished PlotData onto a cairo context: the spectrogram with its axes and palette
 * bar, below it the mode, lever and speed lanes, then the mode names, title and time axis.
 * plot_layout fixes the edges in whole pixels, and PlotSink derives its columns and rows from the
 * same layout, so one stored level becomes one pixel. The horizontal axis is the tick's share of
 * total_ticks throughout, which keeps the lanes aligned with the spectrogram. Later steps paint
 * over earlier ones, so their order matters.
 */
#include "render/plot_painter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "drive/drive_names.hpp"
#include "drive/lever_script.hpp"
#include "render/drawing.hpp"
#include "render/spectrum.hpp"

namespace zarn {

namespace {

// The speed lane's marks: the largest step of 1, 2 or 5 times a power of ten
// that marks the full scale at least twice (the built-in's 130: every 50).
double speed_mark_step(double full_scale) {
  // Starts at the power of ten at or below the full scale, which must be above 0 for the
  // logarithm. For 300 that is 100, which fits three times and stays; for 15 it is 10, which fits
  // 1.5 times, so it is halved to 5.
  double step = std::pow(10.0, std::floor(std::log10(full_scale)));
  for (const double next : {0.5, 0.4, 0.5}) {
    if (full_scale / step >= 2) break;
    step *= next;
  }
  return step;
}

constexpr float kFloorDb = -90;  // the palette's ends, dB against a full-scale sine
constexpr float kCeilingDb = -20;

const Rgb kInk{0.13, 0.13, 0.15};
const Rgb kGrid{0.80, 0.80, 0.82};
const Rgb kMuted{0.40, 0.40, 0.44};
const Rgb kMarker{0.10, 0.10, 0.12};
const Rgb kSpeedLine{0.10, 0.30, 0.62};
const Rgb kSpeedFill{0.75, 0.84, 0.95};
const Rgb kPowerFill{0.55, 0.78, 0.55};
const Rgb kBrakeFill{0.92, 0.60, 0.55};

// Margins, text and line widths are multiplied by this, 1 at 1600x900. The smaller ratio wins so
// that they fit both ways: 800x900 gives 0.5.
double scale_of(int width, int height) { return std::min(width / 1600.0, height / 900.0); }

// 5000 as "5000", 2.5 as "2.5", 0.05 as "0.05".
std::string short_number(double value) {
  std::array<char, 32> text;
  // %g keeps six significant digits and drops trailing zeros, so the buffer has ample room.
  std::snprintf(text.data(), text.size(), "%g", value);
  return text.data();
}

void draw_spectrogram(cairo_t* cr, const PlotData& plot) {
  const double s = scale_of(plot.options.width, plot.options.height);
  SurfacePtr image = make_image(plot.columns, plot.rows);
  // cairo wants a flush before the pixels are touched directly, and mark_dirty afterwards so that
  // it takes up the new contents.
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (int row = 0; row < plot.rows; ++row) {
    // The stride is in bytes and may exceed four per column, so the row offset is added before the
    // cast to pixels.
    auto* pixels = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
    for (int column = 0; column < plot.columns; ++column) {
      pixels[column] = level_pixel(Palette::kPaper,
                                   plot.levels[static_cast<std::size_t>(row) * static_cast<std::size_t>(plot.columns) +
                                               static_cast<std::size_t>(column)],
                                   kFloorDb, kCeilingDb);
    }
  }
  cairo_surface_mark_dirty(image.get());
  // The layout's edges are whole numbers, so the image falls on the pixel grid without being
  // resampled.
  cairo_set_source_surface(cr, image.get(), plot.layout.left, plot.layout.spectrum_top);
  cairo_paint(cr);

  // Frequency axis.
  const double height = plot.layout.spectrum_bottom - plot.layout.spectrum_top;
  // Inverse of the row-to-frequency mapping in PlotSink::analyse_ready_windows; if one changes
  // without the other, the marks no longer match the picture. The log branch needs low_hz above 0,
  // which read_picture_options enforces.
  const auto y_of = [&](double hz) {
    const double t = plot.options.scale == FrequencyScale::kLog
                         ? std::log(hz / plot.options.low_hz) / std::log(plot.options.high_hz / plot.options.low_hz)
                         : (hz - plot.options.low_hz) / (plot.options.high_hz - plot.options.low_hz);
    return plot.layout.spectrum_bottom - t * height;
  };
  const std::vector<double> marks = frequency_marks(plot.options.low_hz, plot.options.high_hz, plot.options.scale);
  const bool in_khz = plot.options.scale == FrequencyScale::kLinear && plot.options.high_hz >= 2000;
  cairo_set_line_width(cr, 1);
  for (const double hz : marks) {
    // A line one pixel wide is sharp when centred on a half coordinate; on a whole one it would
    // smear over two pixel rows.
    const double y = std::round(y_of(hz)) + 0.5;
    set_colour(cr, kInk);
    cairo_move_to(cr, plot.layout.left - 6 * s, y);
    cairo_line_to(cr, plot.layout.left, y);
    cairo_stroke(cr);
    const std::string label = in_khz ? short_number(hz / 1000) : short_number(hz);
    draw_text(cr, label, plot.layout.left - 10 * s, y, 14 * s, 1, 0.5);
  }
  // The rotation makes the label read upwards. Save and restore keep it from turning everything
  // drawn afterwards.
  cairo_save(cr);
  cairo_translate(cr, 22 * s, (plot.layout.spectrum_top + plot.layout.spectrum_bottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  set_colour(cr, kMuted);
  draw_text(cr, in_khz ? "frequency (kHz)" : "frequency (Hz)", 0, 0, 14 * s, 0.5, 0.5);
  cairo_restore(cr);
  set_colour(cr, kInk);
  // The frame runs half a pixel outside the image, so its stroke surrounds the outermost cells
  // without covering them.
  cairo_rectangle(cr, plot.layout.left - 0.5, plot.layout.spectrum_top - 0.5, plot.columns + 1, plot.rows + 1);
  cairo_stroke(cr);

  // The palette, with its dB scale.
  const double bar_left = plot.layout.right + 16 * s;
  const double bar_width = 14 * s;
  cairo_pattern_t* ramp = cairo_pattern_create_linear(0, plot.layout.spectrum_bottom, 0, plot.layout.spectrum_top);
  constexpr int kStops = 32;
  // The 33 stops come from level_pixel, the function that coloured the cells, so the bar follows
  // the same palette. cairo blends linearly between stops.
  for (int i = 0; i <= kStops; ++i) {
    const std::uint32_t pixel =
        level_pixel(Palette::kPaper, kFloorDb + (kCeilingDb - kFloorDb) * i / kStops, kFloorDb, kCeilingDb);
    cairo_pattern_add_color_stop_rgb(ramp, static_cast<double>(i) / kStops, ((pixel >> 16) & 0xff) / 255.0,
                                     ((pixel >> 8) & 0xff) / 255.0, (pixel & 0xff) / 255.0);
  }
  cairo_rectangle(cr, bar_left, plot.layout.spectrum_top, bar_width, height);
  cairo_set_source(cr, ramp);
  cairo_fill(cr);
  // cairo_set_source took a reference of its own; this releases the one held here since the
  // pattern was created.
  cairo_pattern_destroy(ramp);
  set_colour(cr, kInk);
  cairo_rectangle(cr, std::round(bar_left) - 0.5, plot.layout.spectrum_top - 0.5, std::round(bar_width) + 1,
                  plot.rows + 1);
  cairo_stroke(cr);
  // Steps of 20 down from -20 label -20, -40, -60 and -80; the floor at -90 falls between steps
  // and gets no label.
  for (float db = kCeilingDb; db >= kFloorDb; db -= 20) {
    const double y = plot.layout.spectrum_bottom - (db - kFloorDb) / (kCeilingDb - kFloorDb) * height;
    draw_text(cr, tick_label(db, 1), bar_left + bar_width + 4 * s, y, 12 * s, 0, 0.5);
  }
  set_colour(cr, kMuted);
  draw_text(cr, "dB", bar_left + bar_width / 2, plot.layout.spectrum_top - 8 * s, 12 * s, 0.5, 1);
}

void draw_lanes(cairo_t* cr, const PlotData& plot) {
  const double s = scale_of(plot.options.width, plot.options.height);
  const double width = plot.layout.right - plot.layout.left;
  // Takes a position in ticks from the run's start, so tick 0 is the left edge and total_ticks the
  // right one.
  const auto x_of = [&](double tick) {
    return plot.layout.left + width * tick / static_cast<double>(plot.total_ticks);
  };
  const auto lane_label = [&](const char* text, double top, double bottom) {
    cairo_save(cr);
    cairo_translate(cr, 22 * s, (top + bottom) / 2);
    cairo_rotate(cr, -M_PI / 2);
    set_colour(cr, kMuted);
    draw_text(cr, text, 0, 0, 14 * s, 0.5, 0.5);
    cairo_restore(cr);
  };

  // Mode band: one colour per mode, a dark marker at each change.
  for (std::size_t i = 0; i < plot.changes.size(); ++i) {
    const double start = x_of(static_cast<double>(plot.changes[i].tick));
    // Each band lasts until the next change. The last ends at ticks_seen, so ticks that did not
    // arrive are left blank.
    const double end = i + 1 < plot.changes.size() ? x_of(static_cast<double>(plot.changes[i + 1].tick))
                                                   : x_of(static_cast<double>(plot.ticks_seen));
    set_colour(cr, entry_colour(plot.drive(), plot.changes[i].mode_index));
    cairo_rectangle(cr, start, plot.layout.mode_top, end - start, plot.layout.mode_bottom - plot.layout.mode_top);
    cairo_fill(cr);
  }
  lane_label("mode", plot.layout.mode_top - 20 * s, plot.layout.mode_bottom + 20 * s);

  // Lever: full power at the top as on the lever itself, neutral across the middle.
  const DriveDefinition& drive = plot.drive();
  // One slot per lever position, neutral included: a lever from -5 to 6 has 12 slots, 6 pixels
  // each in the 72 pixel lane of a 1600x900 picture.
  const double notch_height =
      (plot.layout.lever_bottom - plot.layout.lever_top) / (drive.lever_max() - drive.lever_min() + 1);
  const auto y_of_notch = [&](double position) {
    // The middle of the position's slot, with lever_min at the top. For a lever from -5 to 6
    // neutral lies 5.5 slots down.
    return plot.layout.lever_top + (position - drive.lever_min() + 0.5) * notch_height;
  };
  const double neutral = y_of_notch(0);
  cairo_set_line_width(cr, 1);
  set_colour(cr, kGrid);
  cairo_rectangle(cr, plot.layout.left + 0.5, plot.layout.lever_top + 0.5, width - 1,
                  plot.layout.lever_bottom - plot.layout.lever_top - 1);
  cairo_stroke(cr);
  for (std::size_t g = 0; g < plot.groups.size(); ++g) {
    const double x0 = x_of(static_cast<double>(g) * plot.ticks_per_group);
    // The last group may be cut short, so its right edge stops at the ticks seen.
    const double x1 =
        x_of(std::min(static_cast<double>(g + 1) * plot.ticks_per_group, static_cast<double>(plot.ticks_seen)));
    // Both extremes are filled, so a group in which the lever went from power to braking shows a
    // bar on each side of neutral.
    for (const int position : {plot.groups[g].lever_min, plot.groups[g].lever_max}) {
      if (position == 0) continue;
      set_colour(cr, position < 0 ? kPowerFill : kBrakeFill);
      const double y = y_of_notch(position);
      // The bar lies between the notch and neutral. Power notches are above that line and brake
      // notches below, hence the minimum for the top and the absolute height.
      cairo_rectangle(cr, x0, std::min(y, neutral), x1 - x0, std::abs(y - neutral));
      cairo_fill(cr);
    }
  }
  cairo_set_line_width(cr, 1.6 * s);
  set_colour(cr, kInk);
  for (std::size_t g = 0; g < plot.groups.size(); ++g) {
    const double x0 = x_of(static_cast<double>(g) * plot.ticks_per_group);
    const double x1 =
        x_of(std::min(static_cast<double>(g + 1) * plot.ticks_per_group, static_cast<double>(plot.ticks_seen)));
    const double y = y_of_notch(plot.groups[g].lever_max);
    // From the second group on, the line steps at the group's left edge to its lowest position and
    // then its highest, so a swing inside a group stays visible as an upright stroke. It then runs
    // level to the right edge.
    if (g == 0) {
      cairo_move_to(cr, x0, y);
    } else {
      cairo_line_to(cr, x0, y_of_notch(plot.groups[g].lever_min));
      cairo_line_to(cr, x0, y);
    }
    cairo_line_to(cr, x1, y);
  }
  cairo_stroke(cr);
  set_colour(cr, kInk);
  for (const int position : {drive.lever_min(), 0, drive.lever_max()}) {
    draw_text(cr, notch_name(drive, position), plot.layout.left - 10 * s, y_of_notch(position), 13 * s, 1, 0.5);
  }
  lane_label("lever", plot.layout.lever_top, plot.layout.lever_bottom);

  // Speed against the meter's full scale.
  const double speed_height = plot.layout.speed_bottom - plot.layout.speed_top;
  const auto y_of_speed = [&](double speed) {
    return plot.layout.speed_bottom - speed / drive.speed_full_scale * speed_height;
  };
  cairo_set_line_width(cr, 1);
  const double speed_step = speed_mark_step(drive.speed_full_scale);
  // The marks are placed in the model's speed, while their labels are multiplied by unit_per_speed
  // into the unit shown.
  for (double speed = 0; speed <= drive.speed_full_scale; speed += speed_step) {
    const double y = std::round(y_of_speed(speed)) + 0.5;
    set_colour(cr, kGrid);
    cairo_move_to(cr, plot.layout.left, y);
    cairo_line_to(cr, plot.layout.right, y);
    cairo_stroke(cr);
    set_colour(cr, kInk);
    draw_text(cr, tick_label(speed * drive.unit_per_speed, 1), plot.layout.left - 10 * s, y, 13 * s, 1, 0.5);
  }
  // A speed beyond the meter's full scale runs off the lane's top, not over the lever above it;
  // the line's half width past the top stays, so a curve at full scale is whole.
  cairo_save(cr);
  cairo_rectangle(cr, plot.layout.left, plot.layout.speed_top - 1.8 * s, plot.layout.right - plot.layout.left,
                  speed_height + 1.8 * s);
  cairo_clip(cr);
  // The path starts on the zero line at the left edge, then joins the speeds reached at the end of
  // each group, so the first stretch rises from 0 whatever the starting speed.
  cairo_move_to(cr, plot.layout.left, y_of_speed(0));
  for (std::size_t g = 0; g < plot.groups.size(); ++g) {
    const double x1 =
        x_of(std::min(static_cast<double>(g + 1) * plot.ticks_per_group, static_cast<double>(plot.ticks_seen)));
    cairo_line_to(cr, x1, y_of_speed(plot.groups[g].speed_end));
  }
  // The curve is copied before the path is closed along the zero line: the fill needs the closed
  // shape, the stroke just the curve. cairo_fill clears the current path, so the copy is appended
  // again for the stroke.
  cairo_path_t* line = cairo_copy_path(cr);
  cairo_line_to(cr, x_of(static_cast<double>(plot.ticks_seen)), y_of_speed(0));
  cairo_close_path(cr);
  set_colour(cr, kSpeedFill);
  cairo_fill(cr);
  cairo_append_path(cr, line);
  // A copied path belongs to the caller, and appending it has already put its contents into the
  // context.
  cairo_path_destroy(line);
  cairo_set_line_width(cr, 1.8 * s);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  set_colour(cr, kSpeedLine);
  cairo_stroke(cr);
  // Lifts the clip, which would otherwise cut off the lane's label and the markers below.
  cairo_restore(cr);
  const std::string speed_label = drive.speed_unit.empty() ? "speed" : "speed, " + drive.speed_unit;
  lane_label(speed_label.c_str(), plot.layout.speed_top, plot.layout.speed_bottom);
  set_colour(cr, kInk);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, plot.layout.left, plot.layout.speed_bottom + 0.5);
  cairo_line_to(cr, plot.layout.right, plot.layout.speed_bottom + 0.5);
  cairo_stroke(cr);

  // Markers last, over the lanes and faintly over the spectrogram.
  for (std::size_t i = 1; i < plot.changes.size(); ++i) {
    // Starts from the second change, since the first is just the start of the run. Each marker is
    // a faint line through the lever and speed lanes and a dark one over the mode band.
    const double x = std::round(x_of(static_cast<double>(plot.changes[i].tick))) + 0.5;
    set_colour(cr, kMarker, 0.18);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x, plot.layout.lever_top);
    cairo_line_to(cr, x, plot.layout.speed_bottom);
    cairo_stroke(cr);
    set_colour(cr, kMarker);
    // Whole pixels and at least one: 2 at scale 1, and still 1 at scale 0.4, where 1.5 × 0.4 is
    // 0.6.
    cairo_set_line_width(cr, std::max(1.0, std::round(1.5 * s)));
    cairo_move_to(cr, x, plot.layout.mode_top - 4 * s);
    cairo_line_to(cr, x, plot.layout.mode_bottom);
    cairo_stroke(cr);
  }
}

// Names over the band, upright, each where its change is or pushed right of
// the one before; a leader goes from the name to its marker.
void draw_mode_labels(cairo_t* cr, const PlotData& plot) {
  const double s = scale_of(plot.options.width, plot.options.height);
  const double width = plot.layout.right - plot.layout.left;
  const double size = 13 * s;
  const double pitch = size * 1.3;
  const double base = plot.layout.mode_top - 16 * s;
  // Far to the left, so that the first name is not pushed aside.
  double previous = -1e9;
  for (std::size_t i = 0; i < plot.changes.size(); ++i) {
    const std::string_view name = entry_sounding_name(plot.drive(), plot.changes[i].mode_index, plot.changes[i].lever);
    // Two modes may share a sounding name; the second then has its band and marker but no repeated
    // label.
    if (i > 0 && name == entry_sounding_name(plot.drive(), plot.changes[i - 1].mode_index, plot.changes[i - 1].lever))
      continue;
    // A free carrier's frequency goes beside its mode's name, a line of its own.
    const std::string carrier = carrier_text(mode_entry(plot.drive(), plot.changes[i].mode_index));
    const double marker =
        plot.layout.left + width * static_cast<double>(plot.changes[i].tick) / static_cast<double>(plot.total_ticks);
    // At scale 1 the size is 13 and the pitch 16.9: markers at 100 and 105 put their names at
    // 106.5 and 123.4, the second pushed right to stay clear of the first.
    const double x = std::max(marker + size * 0.5, previous + pitch);
    // Changes are in time order and previous only grows, so once one name is past the edge the
    // rest would be too.
    if (x > plot.layout.right + size) break;
    previous = x;
    set_colour(cr, kMuted);
    cairo_set_line_width(cr, 0.8 * s);
    // The leader slants from the marker to just below the name, then goes straight up, which still
    // links a pushed name to its change.
    cairo_move_to(cr, marker, plot.layout.mode_top - 4 * s);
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
    // The carrier's line counts as the last one placed, so the next name keeps clear of it as
    // well.
    previous = beside;
  }
}

}  // namespace

std::vector<double> frequency_marks(double low_hz, double high_hz, FrequencyScale scale) {
  std::vector<double> marks;
  if (scale == FrequencyScale::kLog) {
    // Marks at 1, 2 and 5 in each decade from 1 Hz up: 20 to 5000 gives 20, 50, 100, 200, 500,
    // 1000, 2000 and 5000. The range test is made per mark because the end decades may be partly
    // outside.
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
  // k counts whole steps from 0 Hz, so marks fall on multiples of the step and not on LOW itself:
  // with a step of 1000, a LOW of 150 gets its first mark at 1000.
  for (double k = std::ceil(low_hz / step); k <= last && marks.size() < kMaxFrequencyMarks; ++k) {
    marks.push_back(k * step);
  }
  return marks;
}

// Stacks the lanes upwards from the bottom at fixed scaled heights and leaves the rest to the
// spectrogram. At 1600x900 speed is 742 to 838, lever 654 to 726, mode 620 to 638 and the
// spectrogram 72 to 504. At 640x400 the scale is 0.4 and the spectrogram keeps 214 rows. Each edge
// is rounded before the next is derived from it, so PlotSink's casts to whole columns and rows
// lose nothing.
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
  // The gap above the mode band is where draw_mode_labels writes its upright names.
  layout.spectrum_bottom = std::round(layout.mode_top - 116 * s);
  return layout;
}

void paint_plot(cairo_t* cr, const PlotData& plot) {
  const double s = scale_of(plot.options.width, plot.options.height);
  // White goes down first, as it would cover whatever had been drawn before it.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw_spectrogram(cr, plot);
  draw_lanes(cr, plot);
  draw_mode_labels(cr, plot);

  const double seconds = static_cast<double>(plot.total_ticks) / kTicksPerSecond;
  set_colour(cr, kInk);
  draw_text(cr, "ZARN", plot.layout.left, 22 * s, 24 * s, 0, 0, true);
  // The name's width is measured at the size and weight it was drawn with, so the title starts
  // just after it.
  const double after_name = plot.layout.left + text_width(cr, "ZARN", 24 * s, true) + 14 * s;
  // A drive of the user's is named before its lever script; the built-in's title is the script alone.
  const std::string drive_name = plot.options.drive == nullptr ? std::string() : plot.options.drive->name + " \u00b7 ";
  draw_text(cr, drive_name + "lever " + plot.options.title, after_name, 22 * s, 24 * s);
  set_colour(cr, kMuted);
  const std::string range = short_number(plot.options.low_hz) + "\u2013" + short_number(plot.options.high_hz) +
                            " Hz, " + (plot.options.scale == FrequencyScale::kLog ? "log" : "linear");
  draw_text(cr, short_number(seconds) + " s of sound \u00b7 spectrogram " + range, plot.layout.right, 28 * s, 15 * s, 1,
            0);

  // Time axis under the speed lane.
  const double step = tick_step(seconds, 10);
  cairo_set_line_width(cr, 1);
  // The steps are summed, so t can drift slightly past the run's length; the small margin keeps a
  // mark that falls exactly on the end.
  for (double t = 0; t <= seconds + 1e-9; t += step) {
    const double x = std::round(plot.layout.left + (plot.layout.right - plot.layout.left) * t / seconds) + 0.5;
    set_colour(cr, kInk);
    cairo_move_to(cr, x, plot.layout.speed_bottom);
    cairo_line_to(cr, x, plot.layout.speed_bottom + 6 * s);
    cairo_stroke(cr);
    draw_text(cr, tick_label(t, step), x, plot.layout.speed_bottom + 10 * s, 14 * s, 0.5, 0);
  }
  set_colour(cr, kMuted);
  draw_text(cr, "time (s)", (plot.layout.left + plot.layout.right) / 2, plot.options.height - 8 * s, 14 * s, 0.5, 1);
}

}  // namespace zarn
