#pragma once

#include <cstdint>
#include <memory>

#include "render/output_file.hpp"
#include "render/render.hpp"

namespace zarn {

// The inverter's signals (synth/signals.hpp) for the frames of the sound, as
// a 32-bit float WAV at the sound's rate through libsndfile: 6 channels, or 9
// with the drive's motor (`channels`). A run whose data outgrows RIFF is
// written as RF64.
std::unique_ptr<RenderSink> open_signals_sink(OutputFile& file, int channels, std::int64_t total_frames);

}  // namespace zarn
