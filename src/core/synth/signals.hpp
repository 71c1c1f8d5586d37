#pragma once

#include <span>

#include "synth/sound_chain.hpp"
#include "synth/synthesizer.hpp"

// The inverter's own signals, frame by frame for the frames of the sound:
// what a scope on its outputs would show, for files and views.
namespace zarn {

inline constexpr int kSignalChannels = 6;            // legs U, V, W; lines U-V, V-W, W-U
inline constexpr int kSignalChannelsWithMotor = 9;   // then the motor's phase currents U, V, W
inline constexpr double kInvOnLevel = 1.0 / 5000;    // a leg's level to a fraction of the DC link

// One tick's signals as interleaved floats, kSignalChannels a frame, or
// kSignalChannelsWithMotor with currents (which then hold a tick's frames):
// each leg's level as a fraction of the DC link (0 … 1), the line voltages as
// fractions of it (-1 … 1), then the phase currents in amperes. `out` holds
// kFramesPerBuffer frames of that many channels.
void tick_signals(std::span<float> out, std::span<const LegLevels, kFramesPerBuffer> levels,
                  std::span<const PhaseCurrents> currents);

}  // namespace zarn
