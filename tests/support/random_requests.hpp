#pragma once

// The requests the kernels are checked on, natively and in WebAssembly: the
// same draws from the same seeds in both.
#include <cmath>
#include <limits>
#include <random>

namespace zarn::test {

inline constexpr double kJustBelowOne = 1 - std::numeric_limits<double>::epsilon() / 2;

// Frequencies from the asynchronous notes (3.2 to 7.3 Hz) through the
// synchronous range (21 to 256 Hz) and beyond it both ways: down to where a
// segment lasts a whole buffer, up to where several segments pass per frame.
inline double random_frequency(std::mt19937_64& rng) {
  const double log_hz = std::uniform_real_distribution<double>(std::log(0.05), std::log(30000.0))(rng);
  return std::exp(log_hz);
}

inline double random_start_phase(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0:
      return std::uniform_real_distribution<double>(0, 1e-9)(rng);  // just after 0
    case 1:
      return 1 - std::uniform_real_distribution<double>(1e-16, 1e-9)(rng);  // just before 1
    default:
      return std::uniform_real_distribution<double>(0, 1)(rng);
  }
}

inline double random_modulation(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0:
      return 0;
    case 1:
      return kJustBelowOne;
    default:
      return std::uniform_real_distribution<double>(0, 1)(rng);
  }
}

// Chains of buffers through and beyond a mode's range, each buffer's
// frequency drawn between lowest_hz and highest_hz.
struct RequestChain {
  int segments;
  double lowest_hz;
  double highest_hz;
};
inline constexpr RequestChain kRequestChains[] = {{54, 2.5, 9}, {30, 15, 45}, {18, 25, 60}, {10, 35, 90}, {6, 50, 130},
                                                  {2, 70, 300}, {3, 20, 400}, {99, 1, 12},  {100, 2, 40}};

}  // namespace zarn::test
