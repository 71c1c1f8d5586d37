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

// The load the phase-current views show for a drive without a [motor]: an
// R-L star of 1 ohm and 5 mH (a 5 ms time constant, 1.9 ohms at 50 Hz) on the
// default 1500 V link, so a full sine reference at 50 Hz gives about 400 A.
inline constexpr MotorDefinition kDefaultViewLoad{1.0, 0.005, kDefaultDcLinkVolts};

// One tick's signals as interleaved floats, kSignalChannels a frame, or
// kSignalChannelsWithMotor with currents (which then hold a tick's frames):
// each leg's level as a fraction of the DC link (0 … 1), the line voltages as
// fractions of it (-1 … 1), then the phase currents in amperes. `out` holds
// kFramesPerBuffer frames of that many channels.
void tick_signals(std::span<float> out, std::span<const LegLevels, kFramesPerBuffer> levels,
                  std::span<const PhaseCurrents> currents);

}  // namespace zarn
