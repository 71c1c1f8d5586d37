#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "render/drawing.hpp"
#include "render/output_file.hpp"
#include "render/picture_options.hpp"
#include "render/render.hpp"
#include "render/spectrum.hpp"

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

// A still picture of a whole run: the spectrogram over time and under it,
// on the same axis, the mode, the lever and the speed. The memory it holds is
// the picture's, whatever the run's length. finish() writes the PNG into the
// file; throws OutputError.
class PlotSink final : public RenderSink {
 public:
  PlotSink(const PlotOptions& options, std::int64_t total_ticks, OutputFile& file);
  PlotSink(const PlotSink&) = delete;
  PlotSink& operator=(const PlotSink&) = delete;
  ~PlotSink() override;

  void consume(const RenderedTicks& block) override;
  void finish() override;

 private:
  struct Group {  // consecutive ticks, a fraction of a pixel together
    float speed_min, speed_max, speed_end;
    std::int8_t lever_min, lever_max;
  };
  struct ModeChange {
    std::int64_t tick;  // counted from 0: the first tick in the mode
    ModeCode mode;
    int lever;  // of that first tick: an asynchronous step's note depends on it
    std::size_t mode_index;  // into the drive's modes
  };

  void add_tick(const TickRecord& tick, std::span<const StereoFrame> frames);
  void analyse_ready_windows();
  void draw(cairo_t* cr) const;
  void draw_spectrogram(cairo_t* cr) const;
  void draw_lanes(cairo_t* cr) const;
  void draw_mode_labels(cairo_t* cr) const;
  const DriveDefinition& played_drive() const {
    return options_.drive != nullptr ? *options_.drive : builtin_drive();
  }

  PlotOptions options_;
  OutputFile& file_;
  PlotLayout layout_;
  std::int64_t total_ticks_;
  int columns_;
  int rows_;
  int windows_per_column_;
  Spectrum spectrum_;
  SoundHistory history_;
  std::vector<float> window_;
  std::vector<float> levels_;     // dB, columns_ × rows_, row-major
  std::int64_t next_window_ = 0;  // counted over the whole run: column × windows_per_column_ + sub-window
  std::int64_t ticks_per_group_;
  std::vector<Group> groups_;
  std::vector<ModeChange> changes_;
  std::int64_t ticks_seen_ = 0;
};

}  // namespace zarn
