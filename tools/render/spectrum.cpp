/*
 * Averages the power of Hann-windowed stretches of sound into a decibel spectrum, and keeps the
 * latest stereo frames in a ring from which such stretches are read as mono. A caller adds one or
 * more windows, then takes their mean, which clears the sum for the next spectrum. The vector
 * handed back is a member that the next take overwrites, so use it before then.
 */
#include "render/spectrum.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace zarn {

namespace {

constexpr double kFullScale = 32768;  // a 16-bit sample's magnitude at full scale

}  // namespace

Spectrum::Spectrum(int window_frames)
    : size_(window_frames),
      config_(kiss_fftr_alloc(window_frames, 0, nullptr, nullptr)),
      hann_(static_cast<std::size_t>(window_frames)),
      windowed_(static_cast<std::size_t>(window_frames)),
      bins_(static_cast<std::size_t>(window_frames + 2)),
      power_(static_cast<std::size_t>(window_frames / 2 + 1)),
      db_(power_.size()) {
  if (config_ == nullptr) throw std::bad_alloc();
  for (int i = 0; i < size_; ++i) {
    // Dividing by size_, not size_ - 1, makes the window periodic: with 8 frames it is 0 at i = 0
    // and 1 at i = 4.
    hann_[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size_));
  }
}

Spectrum::~Spectrum() { kiss_fftr_free(config_); }

void Spectrum::add(std::span<const float> window) {
  for (std::size_t i = 0; i < windowed_.size(); ++i) windowed_[i] = window[i] * hann_[i];
  auto* out = reinterpret_cast<kiss_fft_cpx*>(bins_.data());
  kiss_fftr(config_, windowed_.data(), out);
  for (std::size_t k = 0; k < power_.size(); ++k) {
    power_[k] += static_cast<double>(out[k].r) * out[k].r + static_cast<double>(out[k].i) * out[k].i;
  }
  ++added_;
}

const std::vector<float>& Spectrum::take() {
  // A full-scale sine's peak bin holds (amplitude × size / 4)² under the Hann window.
  const double reference = kFullScale * size_ / 4;
  // With no window added the divisor is 1 instead of 0, and every bin comes out at the floor.
  const double scale = 1 / (reference * reference * std::max(added_, 1));
  for (std::size_t k = 0; k < power_.size(); ++k) {
    const double p = power_[k] * scale;
    db_[k] = p > 0 ? std::max(kFloorDb, static_cast<float>(10 * std::log10(p))) : kFloorDb;
    power_[k] = 0;
  }
  added_ = 0;
  return db_;
}

SoundHistory::SoundHistory(std::int64_t capacity) : ring_(static_cast<std::size_t>(capacity)) {}

void SoundHistory::push(std::span<const StereoFrame> frames) {
  const auto size = static_cast<std::int64_t>(ring_.size());
  for (const StereoFrame& frame : frames) {
    // Once the ring is full this overwrites the oldest frame; frame() finds a frame by the same
    // modulo.
    ring_[static_cast<std::size_t>(end_ % size)] = frame;
    ++end_;
  }
}

void SoundHistory::read(std::int64_t first, std::span<float> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const StereoFrame frame = this->frame(first + static_cast<std::int64_t>(i), end_);
    out[i] = (static_cast<float>(frame.left) + frame.right) * 0.5f;
  }
}

float db_at(const std::vector<float>& db, double bin_hz, double hz) {
  const double at = std::clamp(hz / bin_hz, 0.0, static_cast<double>(db.size() - 1));
  const auto low = static_cast<std::size_t>(at);
  // At the last bin high equals low, so the interpolation stays inside the vector.
  const std::size_t high = std::min(low + 1, db.size() - 1);
  const auto frac = static_cast<float>(at - static_cast<double>(low));
  return db[low] + (db[high] - db[low]) * frac;
}

}  // namespace zarn
