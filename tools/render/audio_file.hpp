#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

#include "render/render.hpp"

namespace zarn {

enum class AudioFormat { kWav, kFlac, kRaw };

// A file that cannot be opened, written or put in place.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The format a path's extension names (case-insensitive), or false for none
// of .wav, .flac and .raw. "-" is raw on standard output.
bool format_for_path(std::string_view path, AudioFormat& format);

// A file written beside its destination and moved into place only by commit(),
// so a failed run never leaves a partial file at the path.
class StagedFile {
 public:
  explicit StagedFile(std::filesystem::path destination);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  std::FILE* stream() const { return stream_; }
  const std::filesystem::path& destination() const { return destination_; }
  // Flushes, closes and renames over the destination; throws OutputError.
  void commit();
  [[noreturn]] void fail(std::string_view reason) const;

 private:
  std::filesystem::path destination_;
  std::filesystem::path staging_;
  std::FILE* stream_ = nullptr;
};

// The sound file as a sink. "-" writes raw to standard output; any other path
// is staged, and committed by finish().
std::unique_ptr<RenderSink> open_audio_sink(std::string_view path, AudioFormat format);

}  // namespace zarn
