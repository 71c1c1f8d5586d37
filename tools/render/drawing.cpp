/*
 * Provides the drawing basics the pictures share: cairo surfaces and contexts that throw when they
 * cannot be made, colours for levels and mode entries, anchored text, and axis ticks. Drawing
 * calls do not test for errors one by one; cairo holds on to the first failure, and check_drawn
 * turns it into an exception afterwards. Setting and measuring text share one mutex across
 * contexts, while the other functions keep no state between calls.
 */
#include "render/drawing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "render/errors.hpp"

namespace zarn {

namespace {

constexpr const char* kFontFamily = "DejaVu Sans";

// Stops evenly spaced from the floor to the ceiling, 0-255 per channel.
constexpr std::array<std::array<int, 3>, 6> kPaperStops{
    {{255, 255, 255}, {255, 236, 170}, {253, 174, 76}, {226, 68, 42}, {130, 16, 92}, {30, 6, 48}}};
constexpr std::array<std::array<int, 3>, 7> kScreenStops{
    {{4, 3, 16}, {48, 14, 96}, {110, 24, 120}, {176, 48, 96}, {230, 96, 50}, {250, 176, 40}, {252, 250, 170}}};

template <std::size_t N>
std::uint32_t interpolate(const std::array<std::array<int, 3>, N>& stops, double t) {
  const double at = std::clamp(t, 0.0, 1.0) * (N - 1);
  // Capping at N - 2 leaves a stop above it when t is 1, where frac becomes 1 and gives the last
  // colour. With the six paper stops, t = 0.5 gives at = 2.5, so the pixel lies halfway between
  // stops 2 and 3: (240, 121, 59).
  const auto low = std::min(static_cast<std::size_t>(at), N - 2);
  const double frac = at - static_cast<double>(low);
  // Alpha is opaque, so the premultiplied colours cairo expects equal the plain ones. The shifts
  // below are 16, 8 and 0 for red, green and blue.
  std::uint32_t pixel = 0xff000000u;
  for (int c = 0; c < 3; ++c) {
    const double value = stops[low][c] + (stops[low + 1][c] - stops[low][c]) * frac;
    pixel |= static_cast<std::uint32_t>(std::lround(value)) << (16 - 8 * c);
  }
  return pixel;
}

// Cairo 1.16's scaled fonts are shared between threads and can be freed
// while another thread's text holds their glyph cache (an assertion that
// ended about one video of views in twenty drawn on 8 workers): the frames'
// text is set one thread at a time. It is a small part of a frame.
std::mutex text_mutex;

// Call with text_mutex held. The font and size stay set on the context, and draw_text relies on
// that when it shows the text.
cairo_text_extents_t measure(cairo_t* cr, const std::string& text, double size, bool bold) {
  cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents;
}

}  // namespace

SurfacePtr make_image(int width, int height) {
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // cairo hands back an error surface rather than null, so the status is what tells a failure.
  if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    throw LibraryError("cairo cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
                       " picture: " + cairo_status_to_string(status));
  }
  return surface;
}

CairoPtr make_context(cairo_surface_t* surface) {
  CairoPtr cr(cairo_create(surface));
  if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    throw LibraryError(std::string("cairo cannot draw: ") + cairo_status_to_string(status));
  }
  return cr;
}

void check_drawn(cairo_t* cr) {
  if (const cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    throw LibraryError(std::string("cairo cannot draw: ") + cairo_status_to_string(status));
  }
}

std::uint32_t level_pixel(Palette palette, float db, float floor_db, float ceiling_db) {
  // The ceiling must lie above the floor. Levels outside the two are clamped in interpolate: from
  // -80 to 0 dB, -40 gives 0.5 and +10 gives the last stop.
  const double t = (db - floor_db) / (ceiling_db - floor_db);
  return palette == Palette::kPaper ? interpolate(kPaperStops, t) : interpolate(kScreenStops, t);
}

namespace {

// The pulse counts every picture has coloured alike, and the colours after them.
Rgb count_colour(ModeCode mode, bool& has) {
  has = true;
  switch (mode) {
    case 15: return {0.17, 0.50, 0.72};
    case 9: return {0.20, 0.63, 0.44};
    case 5: return {0.55, 0.70, 0.20};
    case 3: return {0.90, 0.60, 0.10};
    case 1: return {0.80, 0.25, 0.25};
    default: has = false; return {};
  }
}

constexpr Rgb kAsynchronous{0.48, 0.38, 0.70};
constexpr std::array<Rgb, 6> kMoreColours{{{0.10, 0.60, 0.62},
                                           {0.85, 0.40, 0.65},
                                           {0.55, 0.38, 0.22},
                                           {0.45, 0.50, 0.10},
                                           {0.35, 0.45, 0.60},
                                           {0.80, 0.72, 0.20}}};

}  // namespace

// Walks from entry 0 because a colour depends on the entries before it. Pulse counts 9, 9, 7 give
// the colour of 9, then the first and second of kMoreColours.
Rgb entry_colour(const DriveDefinition& drive, std::size_t entry) {
  std::size_t more = 0;
  for (std::size_t i = 0;; ++i) {
    const ModeCode code = mode_entry(drive, i).code;
    bool own = code <= 0;
    Rgb colour = kAsynchronous;
    if (!own) {
      bool has = false;
      colour = count_colour(code, has);
      own = has;
      for (std::size_t earlier = 0; own && earlier < i; ++earlier) own = mode_entry(drive, earlier).code != code;
    }
    // The counter wraps, so a seventh such entry repeats the first colour.
    if (!own) colour = kMoreColours[more++ % kMoreColours.size()];
    if (i == entry) return colour;
  }
}

void set_colour(cairo_t* cr, Rgb colour, double alpha) {
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
}

void draw_text(cairo_t* cr, std::string_view text, double x, double y, double size, double anchor_x, double anchor_y,
               bool bold) {
  const std::string owned(text);
  const std::lock_guard lock(text_mutex);
  const cairo_text_extents_t extents = measure(cr, owned, size, bold);
  // Vertical placement by the font's cap height (0.73 em in DejaVu Sans), so labels line up whatever their letters.
  const double cap = 0.73 * size;
  // cairo places text by its baseline: anchor_y 1 puts it on y, and 0 puts it a cap height below,
  // 7.3 at size 10. Horizontally the advance counts, not the inked width.
  cairo_move_to(cr, x - extents.x_advance * anchor_x, y + cap * (1 - anchor_y));
  cairo_show_text(cr, owned.c_str());
}

double text_width(cairo_t* cr, std::string_view text, double size, bool bold) {
  const std::string owned(text);
  const std::lock_guard lock(text_mutex);
  return measure(cr, owned, size, bold).x_advance;
}

double tick_step(double span, int target) {
  // The span must be positive for the logarithm. 700 over 5 gives raw 140 and power 100, so the
  // step is 200; 3000 over 5 gives raw 600, above 5 × 100, and falls through to 1000.
  const double raw = span / target;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double mantissa : {1.0, 2.0, 5.0}) {
    if (mantissa * power >= raw) return mantissa * power;
  }
  return 10 * power;
}

std::string tick_label(double value, double step) {
  // A step of 0.05 needs ceil(1.301) = 2 decimals. The 1e-9 keeps a rounding error at an exact
  // power of ten, such as 0.001, from adding a decimal.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  std::array<char, 32> text;
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return text.data();
}

}  // namespace zarn
