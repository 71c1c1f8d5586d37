#pragma once

#include <array>
#include <cstddef>

// The constants of the sound model, shared by the reference loop and the fast
// kernels so the two cannot drift apart.
namespace zarn::sound_model {

inline constexpr double kSecondsPerFrame = 2.2675736961451248e-05;  // 1/44100, multiplied rather than divided
inline constexpr double kBufferSeconds = 0.05;                      // 2205 frames at 44100 per second
inline constexpr double kSnapToZero = 0.0001;  // positions this close to a segment start (in x / f) count as 0
inline constexpr double kSnapFloor = 0.002;    // the smallest position that is not snapped to 0
inline constexpr double kOneThird = 1.0 / 3;
inline constexpr double kTwoThirds = 2.0 / 3;
inline constexpr int kRampSamples = 16;  // an edge takes 16 samples; the tables have one more entry
inline constexpr double kOnLevel = 5000;  // a leg steadily on
inline constexpr double kOffLevel = 0;    // a leg steadily off

using EdgeTable = std::array<double, kRampSamples + 1>;

// Level of a leg that is on, by whole samples since its rise anchor; the last entry is steady on.
inline constexpr EdgeTable edge_rise_table{0,    250,  500,  750,  1000, 1250, 1500, 2000, 2500,
                                           3000, 3500, 3750, 4000, 4250, 4500, 4750, 5000};

// Level of a leg that is off, by whole samples since its fall anchor: the rise played backwards.
inline constexpr EdgeTable edge_fall_table = [] {
  EdgeTable fall{};
  for (std::size_t i = 0; i < fall.size(); ++i) fall[i] = edge_rise_table[kRampSamples - i];
  return fall;
}();

static_assert(edge_rise_table[kRampSamples] == kOnLevel && edge_fall_table[kRampSamples] == kOffLevel);

}  // namespace zarn::sound_model
