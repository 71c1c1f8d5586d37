#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "drive/drive_model.hpp"

namespace zarn {

// One step of a lever script: the lever held at a position for whole ticks.
struct LeverStep {
  int position;
  std::int64_t ticks;
};

using LeverScript = std::vector<LeverStep>;

// Full power from standstill for a minute, coast ten seconds, brake to a stop.
inline constexpr std::string_view kDefaultLeverScript = "-5:60s,0:10s,6:30s";

// The same run on a drive's own lever: the built-in's is kDefaultLeverScript.
std::string default_lever_script(int lever_min, int lever_max);

inline constexpr std::int64_t kTicksPerSecond = 20;
inline constexpr std::int64_t kMaxScriptTicks = 24 * 3600 * kTicksPerSecond;  // 24 hours of sound

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses comma-separated POS:DURATION steps, for example "-5:60s,0:10s,6:30s".
// POS is an integer from lever_min to lever_max (the drive's lever);
// DURATION is whole ticks ("40t") or seconds
// that are a whole number of 50 ms ticks ("12.5s"). Lines that open with '#'
// before the steps are comments, skipped (a record's drive line). Returns an empty string
// with the steps in `script`, or the error naming the step and what is wrong
// with it on one line (control characters escaped), with `script` empty.
// Throws nothing but std::bad_alloc, for callers without exceptions (the C
// interface, the web build).
std::string parse_lever_script(std::string_view text, LeverScript& script, int lever_min, int lever_max);

// The same, throwing ScriptError with that text.
LeverScript parse_lever_script(std::string_view text, int lever_min, int lever_max);

// The script in the one form every part writes: steps in seconds, the
// shortest decimal of their whole ticks ("60s", "3.05s", "0.1s"), adjacent
// steps at one position merged, steps of no ticks left out; for example
// "-5:60s,0:10s,6:30s". It parses back to the same ticks.
std::string write_lever_script(const LeverScript& script);

std::int64_t total_ticks(const LeverScript& script);

}  // namespace zarn
