#include "render/audio_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace zarn {

namespace {

constexpr std::size_t kStdioBuffer = 1 << 20;  // bytes: large writes keep the file system busy, not the CPU

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Little-endian 16-bit samples, left then right, whatever the host's order.
void write_raw(std::FILE* stream, std::span<const StereoFrame> frames) {
  if constexpr (std::endian::native == std::endian::little) {
    if (std::fwrite(frames.data(), sizeof(StereoFrame), frames.size(), stream) != frames.size()) {
      throw std::system_error(errno, std::generic_category());
    }
  } else {
    std::vector<unsigned char> bytes;
    bytes.reserve(frames.size() * 4);
    for (const StereoFrame& frame : frames) {
      for (const std::int16_t sample : {frame.left, frame.right}) {
        const auto u = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<unsigned char>(u & 0xff));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
      }
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
      throw std::system_error(errno, std::generic_category());
    }
  }
}

class StdoutSink final : public RenderSink {
 public:
  void consume(const RenderedTicks& block) override {
    const std::span<const StereoFrame> frames = block.frames;
    try {
      write_raw(stdout, frames);
    } catch (const std::system_error& e) {
      throw OutputError("cannot write to standard output: " + std::string(e.what()));
    }
  }
  void finish() override {
    if (std::fflush(stdout) != 0) throw OutputError("cannot write to standard output: " + std::string(std::strerror(errno)));
  }
};

class RawFileSink final : public RenderSink {
 public:
  explicit RawFileSink(std::filesystem::path path) : file_(std::move(path)) {}
  void consume(const RenderedTicks& block) override {
    const std::span<const StereoFrame> frames = block.frames;
    try {
      write_raw(file_.stream(), frames);
    } catch (const std::system_error& e) {
      file_.fail(e.what());
    }
  }
  void finish() override { file_.commit(); }

 private:
  StagedFile file_;
};

// WAV and FLAC through libsndfile, on the staged file's descriptor.
class SndfileSink final : public RenderSink {
 public:
  SndfileSink(std::filesystem::path path, AudioFormat format) : file_(std::move(path)) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 2;
    info.format = (format == AudioFormat::kWav ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | SF_FORMAT_PCM_16;
    sndfile_ = sf_open_fd(fileno(file_.stream()), SFM_WRITE, &info, SF_FALSE);
    if (sndfile_ == nullptr) file_.fail(sf_strerror(nullptr));
  }
  SndfileSink(const SndfileSink&) = delete;
  SndfileSink& operator=(const SndfileSink&) = delete;
  ~SndfileSink() override {
    if (sndfile_ != nullptr) sf_close(sndfile_);
  }

  void consume(const RenderedTicks& block) override {
    const std::span<const StereoFrame> frames = block.frames;
    samples_.resize(frames.size() * 2);
    std::memcpy(samples_.data(), frames.data(), frames.size_bytes());
    const auto count = static_cast<sf_count_t>(frames.size());
    if (sf_writef_short(sndfile_, samples_.data(), count) != count) file_.fail(sf_strerror(sndfile_));
  }

  void finish() override {
    const int status = sf_close(sndfile_);
    sndfile_ = nullptr;
    if (status != 0) file_.fail(sf_error_number(status));
    file_.commit();
  }

 private:
  StagedFile file_;
  SNDFILE* sndfile_ = nullptr;
  std::vector<short> samples_;
};

}  // namespace

bool format_for_path(std::string_view path, AudioFormat& format) {
  if (path == "-") {
    format = AudioFormat::kRaw;
    return true;
  }
  const std::string extension = lower(std::filesystem::path(path).extension().string());
  if (extension == ".wav") {
    format = AudioFormat::kWav;
  } else if (extension == ".flac") {
    format = AudioFormat::kFlac;
  } else if (extension == ".raw") {
    format = AudioFormat::kRaw;
  } else {
    return false;
  }
  return true;
}

StagedFile::StagedFile(std::filesystem::path destination) : destination_(std::move(destination)) {
  // A name of our own in the destination's folder, so the final rename stays on one file system.
  std::random_device random;
  for (int attempt = 0; attempt < 16 && stream_ == nullptr; ++attempt) {
    staging_ = destination_;
    staging_ += ".partial-" + std::to_string(random());
    stream_ = std::fopen(staging_.string().c_str(), "wbx");
    if (stream_ == nullptr && errno != EEXIST) break;
  }
  if (stream_ == nullptr) {
    throw OutputError("cannot write '" + destination_.string() + "': " + std::strerror(errno));
  }
  std::setvbuf(stream_, nullptr, _IOFBF, kStdioBuffer);
}

StagedFile::~StagedFile() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    std::error_code ignored;
    std::filesystem::remove(staging_, ignored);
  }
}

void StagedFile::fail(std::string_view reason) const {
  throw OutputError("cannot write '" + destination_.string() + "': " + std::string(reason));
}

void StagedFile::commit() {
  const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  std::error_code error;
  if (flushed && closed) std::filesystem::rename(staging_, destination_, error);
  if (!flushed || !closed || error) {
    std::error_code ignored;
    std::filesystem::remove(staging_, ignored);
    fail(error ? error.message() : std::strerror(flushed ? errno : flush_errno));
  }
}

std::unique_ptr<RenderSink> open_audio_sink(std::string_view path, AudioFormat format) {
  if (path == "-") return std::make_unique<StdoutSink>();
  if (format == AudioFormat::kRaw) return std::make_unique<RawFileSink>(std::filesystem::path(path));
  return std::make_unique<SndfileSink>(std::filesystem::path(path), format);
}

}  // namespace zarn
