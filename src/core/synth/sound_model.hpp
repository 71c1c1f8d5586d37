#pragma once

#include <array>
#include <cmath>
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

// The mix of the three legs' levels: the middle leg in both channels, each
// outer one weighted 1.5 toward its own side and 0.5 toward the other. For a
// double or for a kernel's lanes; level_steps.hpp's whole-number form uses
// the same weights, doubled.
inline constexpr double kNearWeight = 1.5;
inline constexpr double kFarWeight = 0.5;

template <class V>
void mix_legs(const std::array<V, 3>& level, const V& gain, V& left, V& right) {
  left = ((level[1] + level[0] * V(kNearWeight)) + level[2] * V(kFarWeight)) * gain;
  right = ((level[1] + V(kFarWeight) * level[0]) + level[2] * V(kNearWeight)) * gain;
}

// The reference loops' mixed sample.
inline StereoFrame mixed_frame(const std::array<double, 3>& level, double gain) {
  double left = 0;
  double right = 0;
  mix_legs(level, gain, left, right);
  return {to_sample(left), to_sample(right)};
}

// ⌊v⌋, exactly, for any double, without a library call (plain x86-64 has no
// floor instruction): below 2^52 in magnitude truncation through an integer,
// one less where that raised a negative value; from 2^52 on every double is
// whole already (and NaN stays NaN).
inline double floor_of(double v) {
  constexpr double kWholeFrom = 4503599627370496.0;  // 2^52
  if (!(std::abs(v) < kWholeFrom)) return v;
  const double t = static_cast<double>(static_cast<std::int64_t>(v));
  return t > v ? t - 1 : t;
}

}  // namespace zarn::sound_model
