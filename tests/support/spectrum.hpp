/*
 * Turns a block of real samples into an unnormalised power spectrum with a Hann window, so a sine
 * of amplitude A centred on a bin reads (A * size / 4) squared there.
 */
#pragma once

#include <kiss_fftr.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace zarn::test {

// Power by bin of a window of samples (Hann), 0 to size / 2 (KissFFT).
inline std::vector<double> power_spectrum(const std::vector<float>& samples) {
  const auto size = static_cast<int>(samples.size());
  std::vector<float> windowed(samples.size());
  for (int n = 0; n < size; ++n) {
    windowed[static_cast<std::size_t>(n)] =
        samples[static_cast<std::size_t>(n)] * static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * n / size));
  }
  // KissFFT's real transform needs an even size, so samples must hold an even, non-zero count.
  kiss_fftr_cfg config = kiss_fftr_alloc(size, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> bins(samples.size() / 2 + 1);
  kiss_fftr(config, windowed.data(), bins.data());
  kiss_fftr_free(config);
  std::vector<double> power;
  for (const kiss_fft_cpx& bin : bins) power.push_back(double{bin.r} * bin.r + double{bin.i} * bin.i);
  return power;
}

}  // namespace zarn::test
