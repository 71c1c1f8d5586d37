// The entry of zarn-render-pictures.so: the plot and the video sinks.
#include "render/picture_module.hpp"
#include "render/plot.hpp"
#include "render/video.hpp"

namespace {

// The sink holds a reference to the file, so the file must outlive the sink.
std::unique_ptr<zarn::RenderSink> open_plot(const zarn::PlotOptions& options, std::int64_t total_ticks,
                                            zarn::OutputFile& file) {
  return std::make_unique<zarn::PlotSink>(options, total_ticks, file);
}

std::unique_ptr<zarn::RenderSink> open_video(const zarn::VideoOptions& options, std::int64_t total_ticks,
                                             zarn::OutputFile& file, zarn::WorkerPool& workers) {
  return std::make_unique<zarn::VideoSink>(options, total_ticks, file, workers);
}

}  // namespace

// extern "C" keeps the symbol's name unmangled and gives this const external linkage, and default
// visibility exports it even when the library is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const zarn::PictureModule zarn_render_picture_module{
    ZARN_VERSION, open_plot, open_video};
