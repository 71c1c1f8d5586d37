/*
 * Paints single frames of the video with cairo: a drawn copy of the program's window with meters
 * and lever, text readouts, an oscilloscope and a scrolling spectrogram, or a grid of chosen
 * views. The constructor settles the layout and then draws everything that does not change into a
 * background image, and paint copies that image and adds only what depends on the frame. Drawing
 * goes through nested scales, from window pixels to design units to frame pixels. The spectrogram
 * is the exception: its pixels are copied straight into the surface at a rectangle rounded to
 * whole frame pixels, between a flush and a mark-dirty call.
 */
#include "render/video_painter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "drive/drive_model.hpp"
#include "render/video.hpp"
#include "render/inverter_views.hpp"
#include "synth/free_carrier.hpp"

namespace zarn {

namespace {

// The frame is designed at 1280 × 720 and scaled to the size asked for.
constexpr double kDesignWidth = 1280;
constexpr double kDesignHeight = 720;
constexpr double kWindowPixel = 1.5;  // design units per pixel of the program's 320 × 240 window

// The frequency at the spectrogram's top edge. Both colour_column and the axis labels divide by
// it, but the label loop's upper limit of 5 kHz is written out separately and has to change with
// it.
constexpr double kHighHz = 5000;
constexpr float kFloorDb = -90;
constexpr float kCeilingDb = -20;
constexpr double kScopeFullScale = 16384;     // the loudest mix is 15000 either way

struct Box {
  double x, y, w, h;  // design units
};
constexpr Box kTitleBar{24, 24, 320 * kWindowPixel, 18 * kWindowPixel};
constexpr Box kClient{24, 24 + 18 * kWindowPixel, 320 * kWindowPixel, 240 * kWindowPixel};
constexpr Box kSpectrum{584, 24, 672, 412};
constexpr Box kScope{584, 484, 672, 212};
constexpr double kReadoutTop = 448;
// What each of today's panels spans with its captions, when --views places it in a cell.
constexpr Box kWindowPanel{12, 12, 560, 696};
// The margins hold what draw_scope_frame puts outside the trace: 30 units above for the captions,
// 12 on the other three sides. A caption moved further out than this would spill out of its cell.
constexpr Box kScopePanel{kScope.x - 12, kScope.y - 30, kScope.w + 24, kScope.h + 42};
// Leaves 48 units on the left for the kHz labels, 24 above and 24 below for the captions, and 12
// on the right, so the panel runs from x 536 to 1268 and from y 0 to 460.
constexpr Box kSpectrumPanel{kSpectrum.x - 48, 0, kSpectrum.w + 60, kSpectrum.h + 48};
constexpr double kCellGap = 16;  // design units around and between the cells of --views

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

constexpr std::array<const char*, 3> kMeterNames{"speed", "ramp", "effort"};

std::string fixed(double value, int decimals) {
  // snprintf never writes past the array and ends the text with a zero, so a number too long for
  // it comes out cut short.
  std::array<char, 48> text;
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return text.data();
}

// A classic sunken (or raised) edge around a box, in window pixels.
void edge(cairo_t* cr, double x, double y, double w, double h, bool sunken) {
  // These are the colours of the top and left sides and of the bottom and right sides, in that
  // order; a sunken box swaps light for dark, so there the first is the shadow. The half-pixel
  // offsets below centre a line one unit wide on a whole window pixel instead of across two.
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

// Spreads the notches evenly from y 92 at lever_min down to y 228 at lever_max: on a lever from 0
// to 8, notch 2 is at 92 + 2 × 136 / 8 = 126. The two ends must differ, as their distance is the
// divisor.
double VideoLayout::thumb_y(int notch, int lever_min, int lever_max) {
  return 92 + (notch - lever_min) * 136.0 / (lever_max - lever_min);
}

// Fits the design into the frame without stretching it and centres what is left over. A 1440 ×
// 1080 frame gets the scale min(1.125, 1.5) = 1.125, so the picture is 810 pixels high with 135
// empty above and below. The client area is given for the default layout; a grid of views does not
// enter into it.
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

VideoPainter::VideoPainter(const VideoOptions& options)
    : options_(options),
      scale_(video_layout(options.width, options.height).scale),
      origin_x_((options.width - kDesignWidth * scale_) / 2),
      origin_y_((options.height - kDesignHeight * scale_) / 2),
      spectrum_x_(static_cast<int>(std::lround(origin_x_ + kSpectrum.x * scale_))),
      spectrum_y_(static_cast<int>(std::lround(origin_y_ + kSpectrum.y * scale_))),
      spectrum_w_(static_cast<int>(std::lround(kSpectrum.w * scale_))),
      spectrum_h_(static_cast<int>(std::lround(kSpectrum.h * scale_))) {
  // The order matters: draw_background walks placements_, which place_views fills. The pixel
  // pointer is taken last, after the flush has finished cairo's drawing, and holds only while
  // background_ keeps this same surface.
  place_views();
  draw_background();
  cairo_surface_flush(background_.get());
  background_pixels_ = cairo_image_surface_get_data(background_.get());
}

// The cells of --views: one row for one or two, else two rows, filled left
// to right; today's panels keep their proportions, scaled into their cells.
void VideoPainter::place_views() {
  const auto n = static_cast<int>(options_.views.size());
  // Without views the spectrogram keeps the rectangle from the initialiser list, and placements_
  // stays empty, which makes the loops over it do nothing.
  if (n == 0) return;
  const int rows = n <= 2 ? 1 : 2;
  // Rounds up, so the last row may have empty cells: five views give 2 rows and (5 + 1) / 2 = 3
  // columns, each cell (1280 - 4 × 16) / 3 = 405.3 wide and (720 - 3 × 16) / 2 = 336 high.
  const int columns = (n + rows - 1) / rows;
  const double w = (kDesignWidth - kCellGap * (columns + 1)) / columns;
  const double h = (kDesignHeight - kCellGap * (rows + 1)) / rows;
  for (int i = 0; i < n; ++i) {
    Placement place{};
    place.view = options_.views[static_cast<std::size_t>(i)];
    place.x = kCellGap + (w + kCellGap) * (i % columns);
    place.y = kCellGap + (h + kCellGap) * (i / columns);
    place.w = w;
    place.h = h;
    // The views drawn from signals fall into the last branch too, but their s, dx and dy go
    // unused: paint hands them only the cell's box.
    const Box native = place.view == View::kMeters ? kWindowPanel
                       : place.view == View::kScope ? kScopePanel
                                                    : kSpectrumPanel;
    // The smaller ratio wins so that the whole panel fits. In a 405.3 × 336 cell the meters' panel
    // gets min(0.724, 0.483) = 0.483 and is limited by its height.
    place.s = std::min(w / native.w, h / native.h);
    // Centres the scaled panel in the cell, then takes off the panel's own scaled origin. That
    // lets the drawing code go on using its default design coordinates after a translate by dx, dy
    // and a scale by s.
    place.dx = place.x + (w - native.w * place.s) / 2 - native.x * place.s;
    place.dy = place.y + (h - native.h * place.s) / 2 - native.y * place.s;
    if (place.view == View::kSpectrogram) {
      // The columns are copied as pixels, outside cairo's transforms, so the cell's transform and
      // the frame's are worked out here by hand and rounded. The sizes stay at least 1 because
      // colour_column divides by the height.
      spectrum_x_ = static_cast<int>(std::lround(origin_x_ + (place.dx + kSpectrum.x * place.s) * scale_));
      spectrum_y_ = static_cast<int>(std::lround(origin_y_ + (place.dy + kSpectrum.y * place.s) * scale_));
      spectrum_w_ = std::max(1, static_cast<int>(std::lround(kSpectrum.w * place.s * scale_)));
      spectrum_h_ = std::max(1, static_cast<int>(std::lround(kSpectrum.h * place.s * scale_)));
    }
    placements_.push_back(place);
  }
}

// Turns one spectrum into one pixel column, top row first. The stride is the distance in pixels
// between rows of the target, which lets the caller write into a single slot of an image stored
// row by row.
void VideoPainter::colour_column(const std::vector<float>& db, double bin_hz, std::uint32_t* out,
                                 std::size_t stride) const {
  for (int row = 0; row < spectrum_h_; ++row) {
    // Takes the frequency at the middle of the row: with 412 rows, row 0 reads about 4994 Hz and
    // row 411 about 6 Hz.
    const double hz = kHighHz * (1 - (row + 0.5) / spectrum_h_);
    out[static_cast<std::size_t>(row) * stride] =
        level_pixel(Palette::kScreen, db_at(db, bin_hz, hz), kFloorDb, kCeilingDb);
  }
}

// Draws frame k over whatever the surface held. The surface must have the background's size and
// row stride, since the background is copied as one block. The signals are dereferenced for the
// five signal views, so they may be null only when none of those is placed. No member is changed,
// so frames can be painted on different surfaces at once.
void VideoPainter::paint(cairo_surface_t* surface, std::int64_t k, const Tick& tick, const Columns& columns,
                         std::int64_t newest, const SoundHistory& history, std::int64_t sound_end,
                         const InverterWindow* signals) const {
  // Cairo may hold back drawing or cache pixels, so it needs this flush before the memory is
  // written directly, and the mark-dirty call afterwards to make it see the new contents.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::memcpy(data, background_pixels_, static_cast<std::size_t>(stride) * static_cast<std::size_t>(options_.height));
  const bool spectrogram = options_.views.empty() ||
                           std::find(options_.views.begin(), options_.views.end(), View::kSpectrogram) != options_.views.end();
  if (spectrogram) paint_spectrum(data, stride, columns, newest);
  cairo_surface_mark_dirty(surface);

  CairoPtr cr = make_context(surface);
  cairo_translate(cr.get(), origin_x_, origin_y_);
  cairo_scale(cr.get(), scale_, scale_);
  if (options_.views.empty()) {
    paint_scope(cr.get(), tick, k, history, sound_end);
    paint_meters(cr.get(), tick, k);
  }
  for (const Placement& place : placements_) {
    // Each view starts from the frame's transform; without the save and restore, one panel's
    // translate, scale or clip would carry over into the next cell.
    cairo_save(cr.get());
    const ViewBox box{place.x, place.y, place.w, place.h};
    switch (place.view) {
      case View::kLegs: paint_legs(cr.get(), box, *signals); break;
      case View::kLine: paint_line(cr.get(), box, *signals); break;
      case View::kCurrent: paint_current(cr.get(), box, *signals); break;
      case View::kHexagon: paint_hexagon(cr.get(), box, *signals); break;
      case View::kSpectrum: paint_line_spectrum(cr.get(), box, *signals); break;
      case View::kScope:
      case View::kMeters:
        cairo_translate(cr.get(), place.dx, place.dy);
        cairo_scale(cr.get(), place.s, place.s);
        if (place.view == View::kScope) {
          paint_scope(cr.get(), tick, k, history, sound_end);
        } else {
          paint_meters(cr.get(), tick, k);
        }
        break;
      case View::kSpectrogram: break;  // its columns are in already
    }
    cairo_restore(cr.get());
  }
  check_drawn(cr.get());
  cr.reset();
  // Completes any outstanding drawing, so that the finished frame can be read from the surface's
  // memory.
  cairo_surface_flush(surface);
}

// The readouts and the window's meters and lever.
void VideoPainter::paint_meters(cairo_t* cr, const Tick& tick, std::int64_t k) const {
  // The readouts come first because they are in design units, while the window needs the scale set
  // below. The transform is not put back, so callers either draw this last or wrap it in a save
  // and restore.
  paint_readouts(cr, tick, k);
  cairo_translate(cr, kClient.x, kClient.y);
  cairo_scale(cr, kWindowPixel, kWindowPixel);
  paint_window(cr, tick);
}

// The visible columns, copied out of the ring row by row: the newest at the right edge.
void VideoPainter::paint_spectrum(unsigned char* data, int stride, const Columns& columns, std::int64_t newest) const {
  // Early in the video there are fewer columns than the panel is wide; the left part then stays
  // black from the background, and with no column yet nothing is copied.
  const std::int64_t oldest = std::max<std::int64_t>(newest - spectrum_w_ + 1, 0);
  if (newest < 0) return;
  for (std::int64_t c = oldest; c <= newest;) {
    // Column c lives in slot c % ring, so the visible range is copied in runs that stop at the
    // ring's end. With a ring of 700, a width of 672 and newest 1000, columns 329 to 699 go to the
    // left edge and 700 to 1000, from slot 0, follow at offset 371. The ring must hold at least
    // the visible columns.
    const std::int64_t slot = c % columns.ring;
    const std::int64_t run = std::min(newest - c + 1, columns.ring - slot);
    const std::int64_t x = spectrum_x_ + spectrum_w_ - 1 - (newest - c);
    for (int row = 0; row < spectrum_h_; ++row) {
      std::memcpy(data + static_cast<std::ptrdiff_t>(spectrum_y_ + row) * stride + x * 4,
                  &columns.pixels[static_cast<std::size_t>(row * columns.ring + slot)], static_cast<std::size_t>(run) * 4);
    }
    c += run;
  }
}

// Triggered on the start of a carrier segment, so the pulses stand still
// (a free carrier's within the tick).
void VideoPainter::paint_scope(cairo_t* cr, const Tick& tick, std::int64_t k, const SoundHistory& history,
                               std::int64_t sound_end) const {
  // The sound frame that plays at video frame k, rounded down. Ticks count from 1, so tick 1
  // begins at sound frame 0.
  const std::int64_t position = k * kSampleRate / options_.fps;
  const std::int64_t tick_start = (tick.record.tick - 1) * kFramesPerBuffer;
  const double hz = tick.record.decided.request.fundamental_hz;
  const double segments = tick.record.decided.request.segments_per_cycle;
  // The trace begins here, untriggered, when there is no carrier to follow or the next segment is
  // further off than kTriggerFrames. That limit also bounds how far past the frame's own time the
  // trace can read.
  std::int64_t start = position;
  if (tick.record.decided.request.free_carrier()) {
    // The first free segment to begin at or after the frame, as the core walks them.
    const SynthRequest& request = tick.record.decided.request;
    free_carrier::Walk walk(request, tick.start_phase, tick.start_carrier, kFramesPerBuffer);
    // The walk counts in fractions of a sound frame, kUnit to each, so the position is scaled to
    // match.
    const std::int64_t local = (position - tick_start) * free_carrier::kUnit;
    while (walk.segment_start() < local && walk.advance()) {
    }
    const std::int64_t begins = walk.segment_start();
    // Rounds up to the first whole sound frame at or after the segment's start. The test below
    // also covers a walk that ran out before it reached the position.
    const std::int64_t trigger = tick_start + (begins + free_carrier::kUnit - 1) / free_carrier::kUnit;
    if (begins >= local && trigger - position <= kTriggerFrames) start = trigger;
  } else if (hz > 0 && segments > 0) {
    const double local = static_cast<double>(position - tick_start);
    // The phase at this frame, counted in segments. The next whole number is the next segment's
    // start, which is turned back into a time: with a start phase of 0.25, 8 segments and 50 Hz,
    // the tick's first frame is at 2, the next start is 3, and 3/8 - 0.25 = 0.125 of a cycle is
    // 2.5 ms later.
    const double at = (tick.start_phase + hz * local / kSampleRate) * segments;
    const double next = std::floor(at) + 1;
    const auto trigger =
        tick_start + static_cast<std::int64_t>(std::ceil((next / segments - tick.start_phase) * kSampleRate / hz));
    if (trigger >= position && trigger - position <= kTriggerFrames) start = trigger;
  }
  const double mid = kScope.y + kScope.h / 2;
  // Leaves 6 units free at the top and bottom, so full scale is 100 units from the middle and the
  // loudest mix, 15000, reaches about 92.
  const double half = kScope.h / 2 - 6;
  cairo_save(cr);
  cairo_rectangle(cr, kScope.x, kScope.y, kScope.w, kScope.h);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The pulses' tall edges, hundreds a frame, are most of its drawing: cairo's
  // fast antialiasing halves their cost and looks the same at this width.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_FAST);
  // The right channel is stroked second and lies over the left where they meet; the slight
  // transparency lets the left show through.
  for (const bool left : {true, false}) {
    for (std::int64_t i = 0; i < kScopeFrames; ++i) {
      const std::int64_t at = start + i;
      const StereoFrame frame = history.frame(at, sound_end);
      const double sample = left ? frame.left : frame.right;
      // Divides by one less than the count so that the first sample falls on the left edge and the
      // last on the right.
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

void VideoPainter::paint_readouts(cairo_t* cr, const Tick& tick, std::int64_t k) const {
  const DriveTick& decided = tick.record.decided;
  const double seconds = static_cast<double>(k) / options_.fps;
  set_colour(cr, kText);
  // The values sit 22 units under their captions, in rows 88 apart and columns at 24, 204 and 384.
  // The captions are drawn in draw_window_frame with the same numbers, so the two must move
  // together.
  const double values = kReadoutTop + 22;
  draw_text(cr, fixed(seconds, 2) + " s", 24, values, 30);
  const DriveDefinition& drive = played_drive();
  const std::string unit = drive.speed_unit.empty() ? std::string() : " " + drive.speed_unit;
  draw_text(cr, fixed(tick.record.speed * drive.unit_per_speed, 2) + unit, 204, values, 30);
  draw_text(cr, notch_name(drive, tick.record.lever), 384, values, 30);
  const Rgb colour = entry_colour(drive, decided.mode_index);
  // Lifts each channel into the range 0.35 to 1, so that a dark mode colour can still be read on
  // the dark background: 0.2 becomes 0.48.
  set_colour(cr, {0.35 + 0.65 * colour.r, 0.35 + 0.65 * colour.g, 0.35 + 0.65 * colour.b});
  draw_text(cr, entry_sounding_name(drive, decided.mode_index, tick.record.lever), 24, values + 88, 36, 0, 0, true);
  set_colour(cr, kText);
  draw_text(cr, fixed(decided.request.fundamental_hz, 2) + " Hz", 24, values + 176, 30);
  draw_text(cr, fixed(decided.carrier_hz, 1) + " Hz", 204, values + 176, 30);
  // A free carrier has no segments a cycle.
  const std::int32_t segments = decided.request.segments_per_cycle;
  draw_text(cr, segments > 0 ? std::to_string(segments) : std::string("free"), 384, values + 176, 30);
}

// The meters' fills and the lever's thumb, in window pixels.
void VideoPainter::paint_window(cairo_t* cr, const Tick& tick) const {
  const MeterPositions& meters = tick.record.decided.meters;
  const DriveDefinition& drive = played_drive();
  // The order here, in full_scales and in kMeterNames must agree, since one index picks the bar,
  // its scale, its name and its row.
  const std::array<int, 3> positions{meters.speed_bar, meters.ramp_bar, meters.effort_bar};
  const std::array<int, 3> full_scales{drive.speed_bar_max, kRampBarMax, kEffortBarMax};
  for (std::size_t i = 0; i < 3; ++i) {
    // The clamp keeps the fill inside the bar whatever the position; half of full scale gives 159
    // of the 318 window pixels.
    const double fraction = std::clamp(static_cast<double>(positions[i]) / full_scales[i], 0.0, 1.0);
    const double width = (VideoLayout::kMeterRight - VideoLayout::kMeterLeft) * fraction;
    const double top = 16.0 * static_cast<double>(i);
    set_colour(cr, kMeterFill);
    cairo_rectangle(cr, VideoLayout::kMeterLeft, top + 1, width, 14);
    cairo_fill(cr);
    // The meter's name at its left end: light over the fill, grey beyond it.
    for (const bool over_fill : {true, false}) {
      // The name is drawn twice at the same place through two clips that meet at the end of the
      // fill, so a letter lying across that point changes colour partway through.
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
  const double y = VideoLayout::thumb_y(tick.record.lever, drive.lever_min(), drive.lever_max());
  const double left = VideoLayout::kThumbX - 10.5;
  const double top = y - 5.5;
  set_colour(cr, kFace);
  cairo_rectangle(cr, left, top, 21, 11);
  cairo_fill(cr);
  edge(cr, left, top, 21, 11, false);
  // This line runs along the dark bottom edge just drawn, at the same height, and turns all but
  // its two end pixels to the lighter grey, so it has to come after edge.
  set_colour(cr, kShadow);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, left + 1, top + 10.5);
  cairo_line_to(cr, left + 20, top + 10.5);
  cairo_stroke(cr);
}

// Runs once, from the constructor, and holds whatever is the same in every frame. Moving parts do
// not belong here, as paint copies the result unchanged.
void VideoPainter::draw_background() {
  background_ = make_image(options_.width, options_.height);
  const CairoPtr owner = make_context(background_.get());
  cairo_t* cr = owner.get();
  set_colour(cr, kBackground);
  cairo_paint(cr);
  cairo_translate(cr, origin_x_, origin_y_);
  cairo_scale(cr, scale_, scale_);
  if (options_.views.empty()) {
    draw_window_frame(cr);
    draw_scope_frame(cr);
    draw_spectrogram_frame(cr);
    return;
  }
  for (const Placement& place : placements_) {
    // Nothing of these views is prepared in the background; paint draws them whole for each frame.
    if (reads_signals(place.view)) continue;
    cairo_save(cr);
    cairo_translate(cr, place.dx, place.dy);
    cairo_scale(cr, place.s, place.s);
    if (place.view == View::kMeters) draw_window_frame(cr);
    if (place.view == View::kScope) draw_scope_frame(cr);
    if (place.view == View::kSpectrogram) draw_spectrogram_frame(cr);
    cairo_restore(cr);
  }
}

// The program's window, the readouts' captions and the lever script.
void VideoPainter::draw_window_frame(cairo_t* cr) const {
  // The program's window: a title bar, the client area in the button face.
  cairo_pattern_t* title = cairo_pattern_create_linear(kTitleBar.x, 0, kTitleBar.x + kTitleBar.w, 0);
  cairo_pattern_add_color_stop_rgb(title, 0, 0x0a / 255.0, 0x24 / 255.0, 0x6a / 255.0);
  cairo_pattern_add_color_stop_rgb(title, 1, 0xa6 / 255.0, 0xca / 255.0, 0xf0 / 255.0);
  cairo_rectangle(cr, kTitleBar.x, kTitleBar.y, kTitleBar.w, kTitleBar.h);
  cairo_set_source(cr, title);
  cairo_fill(cr);
  // The context took its own reference when the pattern was set as its source, so this gives up
  // only the one made here.
  cairo_pattern_destroy(title);
  set_colour(cr, kHighlight);
  // The program's title bar: "ZARN", and the drive's name when it is one of the user's.
  const DriveDefinition& drive = played_drive();
  const std::string window_title = options_.drive == nullptr ? std::string("ZARN") : "ZARN - " + drive.name;
  draw_text(cr, window_title, kTitleBar.x + 8, kTitleBar.y + kTitleBar.h / 2, 15, 0, 0.5, true);
  set_colour(cr, kFace);
  cairo_rectangle(cr, kClient.x, kClient.y, kClient.w, kClient.h);
  cairo_fill(cr);

  cairo_save(cr);
  cairo_translate(cr, kClient.x, kClient.y);
  cairo_scale(cr, kWindowPixel, kWindowPixel);
  // The rows are 16 window pixels apart, and paint_window fills only 14 of them, starting one
  // pixel in, which leaves these edges visible.
  for (int i = 0; i < 3; ++i) edge(cr, 0, 16.0 * i, 320, 16, true);
  // The lever: its channel, a tick on both sides of each notch, and their names.
  set_colour(cr, kFace);
  const int low = drive.lever_min();
  const int high = drive.lever_max();
  // The channel reaches 4 window pixels beyond the first and last notch, from y 88 to 232.
  edge(cr, VideoLayout::kThumbX - 2, VideoLayout::thumb_y(low, low, high) - 4, 4,
       VideoLayout::thumb_y(high, low, high) - VideoLayout::thumb_y(low, low, high) + 8, true);
  cairo_set_line_width(cr, 1);
  // 136 window pixels for the lever: names on every notch while 8-pixel text fits, else at its ends and N.
  const bool every_name = 136.0 / (high - low) >= 9;
  for (int notch = low; notch <= high; ++notch) {
    // Rounded and moved by half a pixel so that the tick fills one row of window pixels.
    const double y = std::round(VideoLayout::thumb_y(notch, low, high)) + 0.5;
    set_colour(cr, {0, 0, 0});
    cairo_move_to(cr, 5, y);
    cairo_line_to(cr, 8, y);
    cairo_move_to(cr, 34, y);
    cairo_line_to(cr, 37, y);
    cairo_stroke(cr);
    // The tick marks are drawn by now, so a skipped notch loses only its name. A lever of 15 steps
    // still gets every name, at 136 / 15 = 9.07 pixels each; one of 16 steps has 8.5 and does not.
    if (!every_name && notch != low && notch != 0 && notch != high) continue;
    set_colour(cr, notch == 0 ? Rgb{0, 0, 0} : Rgb{0.25, 0.25, 0.25});
    draw_text(cr, notch_name(drive, notch), 44, y, 8, 0, 0.5, notch == 0);
  }
  cairo_restore(cr);

  // Readout captions.
  set_colour(cr, kLabel);
  for (const auto& [text, x, y] :
       {std::tuple{"TIME", 24.0, kReadoutTop}, std::tuple{"SPEED", 204.0, kReadoutTop},
        std::tuple{"LEVER", 384.0, kReadoutTop}, std::tuple{"MODE", 24.0, kReadoutTop + 88},
        std::tuple{"FUNDAMENTAL", 24.0, kReadoutTop + 176}, std::tuple{"CARRIER", 204.0, kReadoutTop + 176},
        std::tuple{"SEGMENTS A CYCLE", 384.0, kReadoutTop + 176}}) {
    draw_text(cr, text, x, y, 13, 0, 0, true);
  }
  draw_text(cr, "lever " + options_.title, 24, 696, 13, 0, 1);

}

// The oscilloscope's panel, its grid and captions.
void VideoPainter::draw_scope_frame(cairo_t* cr) const {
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
  // Ten columns across a trace captioned 20 ms make 2 ms each. The caption is fixed text and does
  // not follow kScopeFrames.
  for (int i = 1; i < 10; ++i) {
    const double x = kScope.x + kScope.w * i / 10;
    cairo_move_to(cr, x, kScope.y);
    cairo_line_to(cr, x, kScope.y + kScope.h);
  }
  cairo_stroke(cr);
  set_colour(cr, kLabel);
  draw_text(cr, "OUTPUT", kScope.x, kScope.y - 10, 13, 0, 1, true);
  // The legend is placed by measured text widths, so the words keep their gaps whatever the font's
  // widths.
  const double caption = text_width(cr, "OUTPUT", 13, true) + 12;
  set_colour(cr, kLeft);
  draw_text(cr, "left", kScope.x + caption, kScope.y - 10, 13, 0, 1);
  set_colour(cr, kRight);
  draw_text(cr, "right", kScope.x + caption + text_width(cr, "left", 13) + 10, kScope.y - 10, 13, 0, 1);
  set_colour(cr, kLabel);
  draw_text(cr, "20 ms", kScope.x + kScope.w, kScope.y - 10, 13, 1, 1);

}

// The spectrogram's frame and axes.
void VideoPainter::draw_spectrogram_frame(cairo_t* cr) const {
  set_colour(cr, {0, 0, 0});
  cairo_rectangle(cr, kSpectrum.x, kSpectrum.y, kSpectrum.w, kSpectrum.h);
  cairo_fill(cr);
  set_colour(cr, kLabel);
  for (int khz = 0; khz <= 5; ++khz) {
    // Measures up from the bottom edge, the same linear scale as colour_column: 2 kHz is at 24 +
    // 412 × 0.6 = 271.2.
    const double y = kSpectrum.y + kSpectrum.h * (1 - khz / (kHighHz / 1000));
    draw_text(cr, std::to_string(khz), kSpectrum.x - 10, y, 13, 1, 0.5);
  }
  draw_text(cr, "kHz", kSpectrum.x - 10, kSpectrum.y - 10, 13, 1, 1);
  // Stops short of kVisibleSeconds, which keeps a time label off the left edge, where the panel's
  // title stands on the same line.
  for (int s = 0; s < static_cast<int>(kVisibleSeconds); s += 2) {
    const double x = kSpectrum.x + kSpectrum.w * (1 - s / kVisibleSeconds);
    draw_text(cr, s == 0 ? "now" : "\u2212" + std::to_string(s) + " s", x, kSpectrum.y + kSpectrum.h + 8, 13,
              s == 0 ? 1 : 0.5, 0);
  }
  draw_text(cr, "SPECTROGRAM", kSpectrum.x, kSpectrum.y + kSpectrum.h + 8, 13, 0, 0, true);
}

}  // namespace zarn
