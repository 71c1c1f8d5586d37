/*
 * Picks an audio format from a path and wraps an open output in the sink that writes rendered
 * stereo frames in that format. format_for_path settles the format from the path, seeking_for
 * tells how the output must be opened for it, and open_audio_sink builds the sink. The raw sink
 * keeps a reference to the output, so the OutputFile must outlive it. Blocks go through consume in
 * playing order, and finish comes after the last one.
 */
#include "render/audio_file.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/sndfile_output.hpp"

namespace zarn {

namespace {

constexpr std::int64_t kBytesPerFrame = 4;  // 16-bit left, 16-bit right

// An existing character device or pipe, such as /dev/null or /dev/fd/3.
bool is_stream(std::string_view path) {
  // The error_code overload reports a missing path as a type that matches neither test, where the
  // other overload could throw.
  std::error_code error;
  const auto type = std::filesystem::status(std::filesystem::path(path), error).type();
  return type == std::filesystem::file_type::character || type == std::filesystem::file_type::fifo;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Little-endian 16-bit samples, left then right, whatever the host's order.
class RawSink final : public RenderSink {
 public:
  explicit RawSink(OutputFile& file) : file_(file) {}
  void consume(const RenderedTicks& block) override {
    if constexpr (std::endian::native == std::endian::little) {
      file_.write(std::as_bytes(block.frames));
    } else {
      bytes_.clear();
      for (const StereoFrame& frame : block.frames) {
        // Taking the bits as unsigned first makes the shift well defined in sign: -2 becomes
        // 0xfffe and is stored as fe, ff.
        for (const std::int16_t sample : {frame.left, frame.right}) {
          const auto u = static_cast<std::uint16_t>(sample);
          bytes_.push_back(static_cast<std::byte>(u & 0xff));
          bytes_.push_back(static_cast<std::byte>(u >> 8));
        }
      }
      file_.write(bytes_);
    }
  }
  void finish() override {}

 private:
  OutputFile& file_;
  std::vector<std::byte> bytes_;
};

// WAV, RF64 and FLAC through libsndfile, on the output's descriptor.
class SndfileSink final : public RenderSink {
 public:
  SndfileSink(OutputFile& file, int format) : out_(file, 2, format | SF_FORMAT_PCM_16) {}

  void consume(const RenderedTicks& block) override {
    // Two shorts per frame, while the write below counts frames: 300 frames fill 600 shorts and
    // are passed as 300.
    samples_.resize(block.frames.size() * 2);
    std::memcpy(samples_.data(), block.frames.data(), block.frames.size_bytes());
    out_.write(samples_.data(), static_cast<sf_count_t>(block.frames.size()));
  }

  void finish() override { out_.close(); }

 private:
  SndfileOutput out_;
  std::vector<short> samples_;
};

}  // namespace

bool format_for_path(std::string_view path, AudioFormat& format) {
  if (path == "-") {
    format = AudioFormat::kRaw;
    return true;
  }
  const std::string extension = lower(std::filesystem::path(path).extension().string());
  // Devices are looked at only when there is no extension, so a pipe named out.wav still gets WAV.
  if (extension.empty() && is_stream(path)) {
    format = AudioFormat::kRaw;
    return true;
  }
  if (extension == ".wav") {
    format = AudioFormat::kWav;
  } else if (extension == ".flac") {
    format = AudioFormat::kFlac;
  } else if (extension == ".raw") {
    format = AudioFormat::kRaw;
  } else {
    // The caller's format is left as it was.
    return false;
  }
  return true;
}

Seeking seeking_for(AudioFormat format) { return format == AudioFormat::kWav ? Seeking::kNeeded : Seeking::kNotNeeded; }

std::unique_ptr<RenderSink> open_audio_sink(OutputFile& file, AudioFormat format, std::int64_t total_frames) {
  switch (format) {
    case AudioFormat::kRaw:
      return std::make_unique<RawSink>(file);
    case AudioFormat::kFlac:
      return std::make_unique<SndfileSink>(file, SF_FORMAT_FLAC);
    case AudioFormat::kWav:
      break;
  }
  // At 4 bytes a frame, 1073741814 frames (4294967256 bytes) still fit plain WAV; one frame more
  // goes to RF64.
  const bool outgrows_riff = total_frames * kBytesPerFrame > kMaxRiffDataBytes;
  return std::make_unique<SndfileSink>(file, outgrows_riff ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
}

}  // namespace zarn
