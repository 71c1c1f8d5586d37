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
#include "render/plot_painter.hpp"
#include "render/render.hpp"
#include "render/spectrum.hpp"

namespace zarn {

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
  void add_tick(const TickRecord& tick, std::span<const StereoFrame> frames);
  void analyse_ready_windows();

  OutputFile& file_;
  PlotData plot_;
  int windows_per_column_;
  Spectrum spectrum_;
  SoundHistory history_;
  std::vector<float> window_;
  std::int64_t next_window_ = 0;  // counted over the whole run: column × windows_per_column_ + sub-window
};

}  // namespace zarn
