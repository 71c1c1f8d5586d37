#pragma once

#include <cstdint>
#include <memory>

#include "render/output_file.hpp"
#include "render/picture_options.hpp"
#include "render/render.hpp"
#include "render/worker_pool.hpp"

namespace zarn {

// The picture and the video sinks, with cairo, FFmpeg and KissFFT behind
// them, live in a module of their own, zarn-render-pictures.so in the
// install's library folder (lib/<arch>/zarn beside bin), so a run that writes
// only sound starts without loading those libraries.
struct PictureModule {
  const char* version;  // the build's: a module from another build is refused
  std::unique_ptr<RenderSink> (*open_plot)(const PlotOptions& options, std::int64_t total_ticks, OutputFile& file);
  // The video draws its frames on the workers, which must outlive it.
  std::unique_ptr<RenderSink> (*open_video)(const VideoOptions& options, std::int64_t total_ticks, OutputFile& file,
                                            WorkerPool& workers);
};

// Loads the module once and keeps it for the process's life; throws
// OutputError naming the module's file when it is missing or cannot load.
const PictureModule& load_picture_module();

}  // namespace zarn

// The module's one exported symbol.
#define ZARN_PICTURE_MODULE_SYMBOL "zarn_render_picture_module"
