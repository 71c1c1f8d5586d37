#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "render/output_file.hpp"
#include "render/render.hpp"

namespace zarn {

enum class AudioFormat { kWav, kFlac, kRaw };

// The format a path's extension names (case-insensitive), or false for none
// of .wav, .flac and .raw. "-" is raw on standard output, and so is a device
// or pipe named without an extension (/dev/null, /dev/fd/3).
bool format_for_path(std::string_view path, AudioFormat& format);

// The largest data a plain WAV file holds: its RIFF size field (32 bits)
// counts the 36 header bytes after it as well as the data.
inline constexpr std::int64_t kMaxRiffDataBytes = 0xFFFFFFFF - 36;

// Whether WAV needs a file it can seek in: open its output with this.
Seeking seeking_for(AudioFormat format);

// The sound as a sink, into an open output: raw, or WAV or FLAC through
// libsndfile. A run of `total_frames` whose data outgrows RIFF is written as
// RF64, anything shorter as plain WAV.
std::unique_ptr<RenderSink> open_audio_sink(OutputFile& file, AudioFormat format, std::int64_t total_frames);

}  // namespace zarn
