#include "render/signals_file.hpp"

#include <sndfile.h>

#include <vector>

#include "render/audio_file.hpp"
#include "synth/signals.hpp"

namespace zarn {

namespace {

class SignalsSink final : public RenderSink {
 public:
  SignalsSink(OutputFile& file, int channels, bool rf64) : file_(file), channels_(channels) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = channels;
    info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
    sndfile_ = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_FALSE);
    if (sndfile_ == nullptr) file_.fail(sf_strerror(nullptr));
    tick_.resize(static_cast<std::size_t>(channels) * kFramesPerBuffer);
  }
  SignalsSink(const SignalsSink&) = delete;
  SignalsSink& operator=(const SignalsSink&) = delete;
  ~SignalsSink() override {
    if (sndfile_ != nullptr) sf_close(sndfile_);
  }

  bool needs_levels() const override { return true; }

  void consume(const RenderedTicks& block) override {
    const bool with_currents = channels_ == kSignalChannelsWithMotor;
    for (std::size_t t = 0; t < block.ticks.size(); ++t) {
      const auto levels = block.levels.subspan(t * kFramesPerBuffer).first<kFramesPerBuffer>();
      const auto currents = with_currents ? block.currents.subspan(t * kFramesPerBuffer, kFramesPerBuffer)
                                          : std::span<const PhaseCurrents>();
      tick_signals(tick_, levels, currents);
      if (sf_writef_float(sndfile_, tick_.data(), kFramesPerBuffer) != kFramesPerBuffer) {
        file_.fail(sf_strerror(sndfile_));
      }
    }
  }

  void finish() override {
    const int status = sf_close(sndfile_);
    sndfile_ = nullptr;
    if (status != 0) file_.fail(sf_error_number(status));
  }

 private:
  OutputFile& file_;
  int channels_;
  SNDFILE* sndfile_ = nullptr;
  std::vector<float> tick_;
};

}  // namespace

std::unique_ptr<RenderSink> open_signals_sink(OutputFile& file, int channels, std::int64_t total_frames) {
  const std::int64_t bytes = total_frames * channels * static_cast<std::int64_t>(sizeof(float));
  return std::make_unique<SignalsSink>(file, channels, bytes > kMaxRiffDataBytes);
}

}  // namespace zarn
