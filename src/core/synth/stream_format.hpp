#pragma once

#include <cstdint>

namespace zarn {

inline constexpr int kSampleRate = 44100;      // frames per second
inline constexpr int kFramesPerBuffer = 2205;  // frames per buffer: 50 ms, one drive tick

// One frame of the stream: signed 16-bit left, then right.
struct StereoFrame {
  std::int16_t left;
  std::int16_t right;

  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};
static_assert(sizeof(StereoFrame) == 4, "a frame is two 16-bit samples with no padding");

}  // namespace zarn
