#pragma once

#include <cstddef>

#include "synth/pulse_table.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {

// The ranges a definition is held to, beside the synthesiser's own
// (kMaxSegmentsPerCycle, kMaxCarrierHz, kMaxDither, kMaxGain).
inline constexpr int kMaxNotches = 12;          // each way
inline constexpr std::size_t kMaxModes = 64;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxDescriptionBytes = 200;
inline constexpr double kMaxSpeedFullScale = 1e6;
inline constexpr double kMinCarrierHz = 1;
inline constexpr double kMaxDitherPercent = kMaxDither * 100;

}  // namespace zarn
