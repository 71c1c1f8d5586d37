#pragma once

#include <string_view>
#include <vector>

#include "drive/definition_reader.hpp"
#include "drive/drive_definition.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {

// What every tick a drive can reach must keep to, checked at load over the
// whole range of its speed, so that nothing the loader accepts fails when it
// plays.
//
// The speed never passes the gain at full power times resistance_speed: the
// speed step's fixed point is that times (1 - traction × step /
// resistance_speed), and a step from below it stays below it. That bound is
// the drive's speed limit, held to at most 1 000 000 (the speed meter counts
// speed × 100 in 32 bits), and the caller's speed is refused above it.
inline constexpr double kMaxSpeedLimit = 1e6;
// A fundamental from a thousandth of a hertz (a cycle in 17 minutes; a
// segment then spans at most 44 100 000 frames, far inside the kernels'
// 32-bit frame counts) to below 11025 Hz; a locked carrier, segments × the
// fundamental, below 11025 Hz as a free one is: four frames a segment.
inline constexpr double kMinFundamentalHz = 1e-3;
inline constexpr double kMaxFundamentalHz = kMaxCarrierHz;  // excluded, as the carrier's

// gain at full power × resistance_speed: 130 for the built-in (top speed 129.74).
double speed_limit(const DriveDefinition& drive);

// The speed law, once [lever] and [speed] are read: a speed limit above
// kMaxSpeedLimit (or not finite) fails at speed.traction.
void check_speed_limit(const DriveDefinition& drive, const TableReader& speed);

// Every mode of a schedule (`key`: modes or braking_modes), once all are
// read: its fundamental and its carrier over the speeds from its `from` up to
// the next mode's (or the speed limit), and a sweep's slope. Fails at the key
// that gives the value out of bounds.
void check_modes_reachable(const DriveDefinition& drive, const std::vector<ModeDefinition>& modes,
                           const TableReader& top, std::string_view key);

}  // namespace zarn
