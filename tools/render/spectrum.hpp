#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "synth/stream_format.hpp"

struct kiss_fftr_state;

namespace zarn {

// Power spectra of windows of the sound, for the pictures: a Hann window over
// the mono mix (left + right) / 2, in decibels against a full-scale sine.
class Spectrum {
 public:
  explicit Spectrum(int window_frames);
  Spectrum(const Spectrum&) = delete;
  Spectrum& operator=(const Spectrum&) = delete;
  ~Spectrum();

  double bin_hz() const { return static_cast<double>(kSampleRate) / size_; }

  // Adds the power of one window of mono samples (window_frames of them) to
  // the running sum; take() returns the mean of the sums in dB and clears them.
  void add(std::span<const float> window);
  // Decibels per bin, 0 to window_frames / 2; a silent window gives kFloorDb.
  const std::vector<float>& take();

  static constexpr float kFloorDb = -160;

 private:
  int size_;
  kiss_fftr_state* config_;
  std::vector<float> hann_;
  std::vector<float> windowed_;
  std::vector<float> bins_;  // complex pairs
  std::vector<double> power_;
  std::vector<float> db_;
  int added_ = 0;
};

// The last frames of the sound, addressed by their frame number from the
// start of the run; frames before 0 or not yet pushed read as silence. The
// spectra read it as mono floats, the video's oscilloscope as it was pushed.
class SoundHistory {
 public:
  explicit SoundHistory(std::int64_t capacity);
  void push(std::span<const StereoFrame> frames);
  std::int64_t end() const { return end_; }
  // Frames [first, first + out.size()) as (left + right) / 2; those older
  // than the capacity must not be asked for.
  void read(std::int64_t first, std::span<float> out) const;
  // Frame `at`, silence from `end` on: a reader on another thread passes the
  // end it was given, while the frames after it are being pushed.
  StereoFrame frame(std::int64_t at, std::int64_t end) const {
    if (at < 0 || at >= end) return {};
    return ring_[static_cast<std::size_t>(at % static_cast<std::int64_t>(ring_.size()))];
  }

 private:
  std::vector<StereoFrame> ring_;
  std::int64_t end_ = 0;
};

// Value of a decibel spectrum at a frequency, linear between bins.
float db_at(const std::vector<float>& db, double bin_hz, double hz);

}  // namespace zarn
