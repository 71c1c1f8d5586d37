/*
 * Turns each tick's leg levels, and the motor's phase currents if the file has channels for them,
 * into float samples and writes them through libsndfile one tick's buffer at a time.
 */
#include "render/signals_file.hpp"

#include <vector>

#include "render/audio_file.hpp"
#include "render/sndfile_output.hpp"
#include "synth/signals.hpp"

namespace zarn {

namespace {

class SignalsSink final : public RenderSink {
 public:
  SignalsSink(OutputFile& file, int channels, bool rf64)
      : out_(file, channels, (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT), channels_(channels) {
    tick_.resize(static_cast<std::size_t>(channels) * kFramesPerBuffer);
  }

  // Without this render_script leaves the blocks' levels empty, and consume() would slice past
  // their end.
  bool needs_levels() const override { return true; }

  void consume(const RenderedTicks& block) override {
    const bool with_currents = channels_ == kSignalChannelsWithMotor;
    for (std::size_t t = 0; t < block.ticks.size(); ++t) {
      const auto levels = block.levels.subspan(t * kFramesPerBuffer).first<kFramesPerBuffer>();
      const auto currents = with_currents ? block.currents.subspan(t * kFramesPerBuffer, kFramesPerBuffer)
                                          : std::span<const PhaseCurrents>();
      tick_signals(tick_, levels, currents);
      out_.write(tick_.data(), kFramesPerBuffer);
    }
  }

  // Closed here because a failed close ends the run, while the destructor ignores the result.
  void finish() override { out_.close(); }

 private:
  SndfileOutput out_;
  int channels_;
  std::vector<float> tick_;
};

}  // namespace

std::unique_ptr<RenderSink> open_signals_sink(OutputFile& file, int channels, std::int64_t total_frames) {
  // Sample data only: 6 channels of 4-byte floats make 24 bytes a frame. total_frames keeps the
  // product in 64 bits.
  const std::int64_t bytes = total_frames * channels * static_cast<std::int64_t>(sizeof(float));
  return std::make_unique<SignalsSink>(file, channels, bytes > kMaxRiffDataBytes);
}

}  // namespace zarn
