#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/pulse_table.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {

// The ranges a definition is held to, beside the synthesiser's own
// (kMaxSegmentsPerCycle, kMaxCarrierHz, kMaxDither, kMaxGain).
// The format this build reads, and writes: a file that loads keeps loading, with the same sound.
inline constexpr std::int64_t kDefinitionFormat = 1;
inline constexpr int kMaxNotches = 12;          // each way
inline constexpr std::size_t kMaxModes = 64;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxDescriptionBytes = 200;
inline constexpr double kMaxSpeedFullScale = 1e6;
inline constexpr double kMinCarrierHz = 1;
inline constexpr double kMaxDitherPercent = kMaxDither * 100;
inline constexpr std::size_t kMaxAmplitudePoints = 64;
// A triangle or sawtooth mode's m: at 4 the reference passes the carrier's peaks over 97 % of a
// cycle, so 100 is the square wave in all but name.
inline constexpr double kMaxAmplitude = 100;

}  // namespace zarn
