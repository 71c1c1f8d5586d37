#pragma once

#include <cairo.h>

#include <cstdint>
#include <span>
#include <vector>

#include "render/drawing.hpp"
#include "render/inverter_views.hpp"
#include "render/picture_options.hpp"
#include "render/render.hpp"
#include "render/spectrum.hpp"

namespace zarn {

// What frame k of the video shows, drawn over a background made once: the
// program's window with the tick's meters and lever, the readouts, the
// spectrogram's columns and the oscilloscope, or the panels --views lays out.
// Painting reads only what it is given, so frames are painted on any thread
// at once.
class VideoPainter {
 public:
  static constexpr double kVisibleSeconds = 8;        // of the scrolling spectrogram
  static constexpr int kWindowFrames = 2048;          // a spectrogram column's window: 46 ms, 21.5 Hz a bin
  static constexpr std::int64_t kScopeFrames = 882;   // 20 ms of output on the oscilloscope
  static constexpr std::int64_t kTriggerFrames = 441; // it waits up to 10 ms for a carrier segment to begin

  // The tick a frame shows, with the fundamental's phase and the free carrier it started from.
  struct Tick {
    TickRecord record;
    double start_phase;
    CarrierState start_carrier;
  };
  // Spectrogram columns, coloured, in a ring of `ring` columns: column c's
  // pixel of row r at pixels[r * ring + c % ring].
  struct Columns {
    std::span<const std::uint32_t> pixels;
    std::int64_t ring;
  };

  explicit VideoPainter(const VideoOptions& options);

  // The spectrogram's size in pixels: one column a pixel.
  int spectrum_width() const { return spectrum_w_; }
  int spectrum_height() const { return spectrum_h_; }
  // One column's pixels from a window's spectrum, row r at out[r * stride].
  void colour_column(const std::vector<float>& db, double bin_hz, std::uint32_t* out, std::size_t stride) const;

  // Frame k into an ARGB32 surface of the video's size: `newest` is the
  // newest spectrogram column it shows; the oscilloscope reads the sound from
  // `history` before frame `sound_end`.
  // `signals` holds what the inverter's views show (null when none is laid out).
  void paint(cairo_surface_t* surface, std::int64_t k, const Tick& tick, const Columns& columns, std::int64_t newest,
             const SoundHistory& history, std::int64_t sound_end, const InverterWindow* signals) const;

 private:
  // A --views cell, in design units, and for today's panels the transform
  // that scales the panel as it is drawn in today's layout into it.
  struct Placement {
    View view;
    double x, y, w, h;
    double s, dx, dy;
  };
  void place_views();
  void draw_background();
  void draw_window_frame(cairo_t* cr) const;
  void draw_scope_frame(cairo_t* cr) const;
  void draw_spectrogram_frame(cairo_t* cr) const;
  void paint_meters(cairo_t* cr, const Tick& tick, std::int64_t k) const;
  void paint_window(cairo_t* cr, const Tick& tick) const;
  void paint_readouts(cairo_t* cr, const Tick& tick, std::int64_t k) const;
  void paint_scope(cairo_t* cr, const Tick& tick, std::int64_t k, const SoundHistory& history,
                   std::int64_t sound_end) const;
  void paint_spectrum(unsigned char* data, int stride, const Columns& columns, std::int64_t newest) const;

  const DriveDefinition& played_drive() const {
    return options_.drive != nullptr ? *options_.drive : builtin_drive();
  }

  VideoOptions options_;
  double scale_;
  double origin_x_, origin_y_;
  int spectrum_x_, spectrum_y_, spectrum_w_, spectrum_h_;
  std::vector<Placement> placements_;
  SurfacePtr background_;
  const unsigned char* background_pixels_ = nullptr;
};

}  // namespace zarn
