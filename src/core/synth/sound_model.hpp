#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/stream_format.hpp"

// The constants of the sound model and its two expressions that every
// synthesiser computes alike, shared by the reference loop and the fast
// kernels so that they cannot drift apart.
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

// The count of samples since an edge's anchor from the anchor distance a (the
// position x plus t/2 when on; minus t/2, shifted to the anchor before the
// centre, when off), at fundamental f and N segments per cycle. Truncated, it
// indexes the edge tables. For a double or for a kernel's lanes.
template <class V>
V ramp_count(const V& a, const V& f, const V& nd) {
  return ((a - V(0.5)) * V(44100)) / f / nd;
}

// A mixed sample: toward zero through a 64-bit integer, keeping the low 16 bits.
inline std::int16_t to_sample(double v) { return static_cast<std::int16_t>(static_cast<std::int64_t>(v)); }

// The reference loops' mix of the three legs' levels: the middle leg in both
// channels, the outer ones weighted 1.5 and 0.5 toward their own side.
inline StereoFrame mixed_frame(const std::array<double, 3>& level, double gain) {
  const double left = ((level[1] + level[0] * 1.5) + level[2] * 0.5) * gain;
  const double right = ((level[1] + 0.5 * level[0]) + level[2] * 1.5) * gain;
  return {to_sample(left), to_sample(right)};
}

}  // namespace zarn::sound_model
