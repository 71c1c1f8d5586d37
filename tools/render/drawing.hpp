#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "drive/drive_model.hpp"
#include "drive/drive_names.hpp"

namespace zarn {

struct Rgb {
  double r, g, b;  // 0 to 1
};

// Owning handles for cairo objects.
struct CairoSurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;
using CairoPtr = std::unique_ptr<cairo_t, CairoFree>;

// An ARGB32 image surface and a context on it; throw LibraryError with
// cairo's reason ("cairo cannot make a 8192x8192 picture: out of memory").
SurfacePtr make_image(int width, int height);
CairoPtr make_context(cairo_surface_t* surface);
// Throws LibraryError when something drawn on the context failed: cairo
// keeps the first failure and ignores what comes after it.
void check_drawn(cairo_t* cr);

// Spectrogram colours for a level in dB between floor and ceiling: white
// through orange to dark violet on paper, black through violet to pale yellow
// on screen. As a packed cairo ARGB32 pixel.
enum class Palette { kPaper, kScreen };
std::uint32_t level_pixel(Palette palette, float db, float floor_db, float ceiling_db);

// A colour per mode entry of the drive: the asynchronous steps share one; the
// first entry of 15, 9, 5, 3 or 1 pulses has that count's colour, as in every
// picture so far; any other entry (another count, or a count an earlier entry
// has, such as a wide-pulse stage or a braking table's) the next of its own.
Rgb entry_colour(const DriveDefinition& drive, std::size_t entry);

void set_colour(cairo_t* cr, Rgb colour, double alpha = 1);
// Text in DejaVu Sans at a size in pixels; anchor_x and anchor_y (0 left or
// top, 0.5 centre, 1 right or bottom) place the text's box on (x, y).
void draw_text(cairo_t* cr, std::string_view text, double x, double y, double size, double anchor_x = 0,
               double anchor_y = 0, bool bold = false);
double text_width(cairo_t* cr, std::string_view text, double size, bool bold = false);

// A round step for axis ticks: 1, 2 or 5 × 10^k, about span / target apart.
double tick_step(double span, int target);
// "12", "12.5" or "0.25": a tick value without trailing zeros.
std::string tick_label(double value, double step);

}  // namespace zarn
