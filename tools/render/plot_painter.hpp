#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drive/drive_model.hpp"
#include "render/picture_options.hpp"

namespace zarn {

// Where the plot puts things, in pixels, so the tests can find them.
struct PlotLayout {
  double left, right;  // the time axis: tick 0 at left, the run's end at right
  double spectrum_top, spectrum_bottom;
  double mode_top, mode_bottom;  // the band coloured by mode
  double lever_top, lever_bottom;
  double speed_top, speed_bottom;
};
PlotLayout plot_layout(int width, int height);

// The frequencies the spectrogram's axis marks: 1, 2 and 5 of each decade on
// the log scale, about 5 round steps on the linear one; never more than
// kMaxFrequencyMarks, whatever the range.
inline constexpr std::size_t kMaxFrequencyMarks = 16;
std::vector<double> frequency_marks(double low_hz, double high_hz, FrequencyScale scale);

// Consecutive ticks, a fraction of a pixel together.
struct PlotGroup {
  float speed_min, speed_max, speed_end;
  std::int8_t lever_min, lever_max;
};

struct PlotModeChange {
  std::int64_t tick;  // counted from 0: the first tick in the mode
  ModeCode mode;
  int lever;               // of that first tick: an asynchronous step's note depends on it
  std::size_t mode_index;  // into the drive's modes
};

// What the analysis of a whole run (PlotSink) hands the painter.
struct PlotData {
  PlotOptions options;
  PlotLayout layout;
  std::int64_t total_ticks;
  std::int64_t ticks_seen = 0;  // of them, so far
  int columns;                  // of the spectrogram, one a pixel
  int rows;
  std::vector<float> levels;  // dB, columns × rows, row-major
  std::int64_t ticks_per_group;
  std::vector<PlotGroup> groups;
  std::vector<PlotModeChange> changes;

  const DriveDefinition& drive() const { return options.drive != nullptr ? *options.drive : builtin_drive(); }
};

// The picture: the title, the spectrogram, the mode band with its names, the
// lever and speed lanes and the time axis, over the whole canvas.
void paint_plot(cairo_t* cr, const PlotData& plot);

}  // namespace zarn
