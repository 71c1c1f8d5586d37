/*
 * Flattens one tick's leg levels, and the motor's phase currents when given, into interleaved
 * float frames, scaling the levels but passing the currents through in amperes.
 */
#include "synth/signals.hpp"

#include <cassert>
#include <cstddef>

namespace zarn {

void tick_signals(std::span<float> out, std::span<const LegLevels, kFramesPerBuffer> levels,
                  std::span<const PhaseCurrents> currents) {
  // Whether currents is empty alone sets the frame stride, so the caller must size out to match.
  const std::size_t channels = currents.empty() ? kSignalChannels : kSignalChannelsWithMotor;
  assert(out.size() == channels * kFramesPerBuffer && (currents.empty() || currents.size() == kFramesPerBuffer));
  for (std::size_t n = 0; n < kFramesPerBuffer; ++n) {
    const LegLevels& l = levels[n];
    float* frame = out.data() + n * channels;
    frame[0] = static_cast<float>(l[0] * kInvOnLevel);
    frame[1] = static_cast<float>(l[1] * kInvOnLevel);
    frame[2] = static_cast<float>(l[2] * kInvOnLevel);
    frame[3] = static_cast<float>((l[0] - l[1]) * kInvOnLevel);
    frame[4] = static_cast<float>((l[1] - l[2]) * kInvOnLevel);
    frame[5] = static_cast<float>((l[2] - l[0]) * kInvOnLevel);
    if (!currents.empty()) {
      for (std::size_t phase = 0; phase < 3; ++phase) frame[6 + phase] = static_cast<float>(currents[n][phase]);
    }
  }
}

}  // namespace zarn
