// The edge tables in steps of 250 and the mix of three legs' steps: the
// portable kernel's and the free carrier's fast path's. Internal to the core.
//
// Every table level is a whole multiple of 250 (0 … 20 steps). Then the
// reference's mix ((V + U × 1.5) + W × 0.5) is exactly 125 × (3U + 2V + W) in
// those steps, every partial sum a whole number far below 2^53, and one
// multiply by the gain rounds it as the reference does.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>

#include "synth/sound_model.hpp"
#include "synth/stream_format.hpp"

namespace zarn::level_steps {

inline constexpr double kLevelStep = 250;  // every table level is a multiple of this
inline constexpr int kOnStep = static_cast<int>(sound_model::kOnLevel / kLevelStep);  // 20
inline constexpr int kMixUnit = static_cast<int>(kLevelStep / 2);                    // 125: the mix in levels of 250, halved
// The mix's weights doubled, whole: 3 near, 2 the middle leg, 1 far.
inline constexpr int kNearSteps = static_cast<int>(2 * sound_model::kNearWeight);
inline constexpr int kMiddleSteps = 2;
inline constexpr int kFarSteps = static_cast<int>(2 * sound_model::kFarWeight);
static_assert(kNearSteps == 2 * sound_model::kNearWeight && kFarSteps == 2 * sound_model::kFarWeight);

using StepTable = std::array<std::uint8_t, sound_model::kRampSamples + 1>;

constexpr StepTable in_steps(const sound_model::EdgeTable& table) {
  StepTable steps{};
  for (std::size_t i = 0; i < table.size(); ++i) steps[i] = static_cast<std::uint8_t>(table[i] / kLevelStep);
  return steps;
}
inline constexpr StepTable kRiseSteps = in_steps(sound_model::edge_rise_table);
inline constexpr StepTable kFallSteps = in_steps(sound_model::edge_fall_table);

// The frames from three legs' levels in steps, a buffer's worth (or more) each.
// A sample depends on its weighted sum of steps j alone (0 … 120), so the
// 121 samples a gain gives are made once, each the expression's own, and
// looked up: two loads a frame instead of two conversions, products and
// truncations (in WebAssembly the mix took 6.4 us a buffer so).
template <class Levels>
void mix(const std::array<Levels, 3>& levels, double gain, StereoFrame* frames) {
  static_assert(std::tuple_size_v<Levels> >= kFramesPerBuffer);
  constexpr int kSums = (kNearSteps + kMiddleSteps + kFarSteps) * kOnStep + 1;  // 121
  std::array<std::int16_t, kSums> sample;
  // Within ±32767 (check_request), the truncation through 32 bits is the one through 64.
  for (int j = 0; j < kSums; ++j) {
    sample[static_cast<std::size_t>(j)] =
        static_cast<std::int16_t>(static_cast<std::int32_t>(static_cast<double>(j * kMixUnit) * gain));
  }
  // Eight frames' sums at a time in the bytes of a 64-bit word: each at most
  // 120, so no byte carries into the next.
  const auto at = [&sample](std::uint64_t sums, int frame) {
    constexpr bool kLittle = std::endian::native == std::endian::little;
    const int shift = 8 * (kLittle ? frame : 7 - frame);
    return sample[static_cast<std::size_t>((sums >> shift) & 0xFF)];
  };
  std::size_t n = 0;
  for (; n + 8 <= kFramesPerBuffer; n += 8) {
    std::uint64_t u;
    std::uint64_t v;
    std::uint64_t w;
    std::memcpy(&u, levels[0].data() + n, sizeof u);
    std::memcpy(&v, levels[1].data() + n, sizeof v);
    std::memcpy(&w, levels[2].data() + n, sizeof w);
    static_assert(kNearSteps == 3 && kMiddleSteps == 2 && kFarSteps == 1);
    const std::uint64_t middle = v + v;
    const std::uint64_t left = (u + u + u) + middle + w;
    const std::uint64_t right = u + middle + (w + w + w);
    for (int k = 0; k < 8; ++k) frames[n + static_cast<std::size_t>(k)] = {at(left, k), at(right, k)};
  }
  for (; n < kFramesPerBuffer; ++n) {
    const int u = levels[0][n];
    const int v = levels[1][n];
    const int w = levels[2][n];
    frames[n] = {sample[static_cast<std::size_t>(kNearSteps * u + kMiddleSteps * v + kFarSteps * w)],
                 sample[static_cast<std::size_t>(kFarSteps * u + kMiddleSteps * v + kNearSteps * w)]};
  }
}

// The same legs' levels as the reference loops give them (step × 250, exact), frame by frame.
template <class Levels, class Frame>
void to_levels(const std::array<Levels, 3>& steps, std::span<Frame, kFramesPerBuffer> levels) {
  static_assert(std::tuple_size_v<Levels> >= kFramesPerBuffer);
  for (std::size_t n = 0; n < kFramesPerBuffer; ++n) {
    for (std::size_t leg = 0; leg < 3; ++leg) levels[n][leg] = steps[leg][n] * kLevelStep;
  }
}

}  // namespace zarn::level_steps
