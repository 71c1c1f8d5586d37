#pragma once

// The loader's tests' small drive: two modes (a note, 54 segments, from 0; 18
// segments from 12.5), and the texts made from it by changing one thing.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::test {

// A small valid drive; each bad case of the loader's tests changes one thing in it.
inline constexpr std::string_view kSmall = R"(name = "Small"
description = "Two modes"
[lever]
powering = 2
braking = 2
effort_per_notch = 0.5
gain = "signed-sqrt"
[speed]
traction = 2.6
resistance_speed = 130
step = 0.1
[display]
unit = "km/h"
unit_per_speed = 1.0
speed_full_scale = 130
ramp_gain = 2.5
[modulation]
full_speed = 130
[notes]
divisor = 108
[[modes]]
name = "async {note}"
from = 0
segments = 54
note = "C5"
[[modes]]
name = "sync 9 pulses"
from = 12.5
segments = 18
hz_per_speed = 2
)";

inline std::string changed(std::string_view from, std::string_view to) {
  std::string text(kSmall);
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// The small drive starting on a free carrier, its [modes.carrier] from line 26 on.
inline std::string free_start(std::string_view carrier) {
  return changed("name = \"async {note}\"\nfrom = 0\nsegments = 54\nnote = \"C5\"",
                 "name = \"async\"\nfrom = 0\nhz_per_speed = 2\n[modes.carrier]\n" + std::string(carrier));
}

// The same start in a triangle-carrier mode, its [modes.carrier] from line 27 on.
inline std::string free_triangle(std::string_view carrier) {
  return changed("name = \"async {note}\"\nfrom = 0\nsegments = 54\nnote = \"C5\"",
                 "name = \"async\"\nfrom = 0\npwm = \"triangle\"\nhz_per_speed = 2\n[modes.carrier]\n" + std::string(carrier));
}

// The free start's mode named "async {carrier}".
inline std::string carrier_named(std::string text) {
  return text.replace(text.find("name = \"async\""), 14, "name = \"async {carrier}\"");
}

// The small drive with its second mode, from 12.5, written anew.
inline std::string second_mode(std::string_view keys) {
  return changed("segments = 18\nhz_per_speed = 2", std::string(keys));
}

}  // namespace zarn::test
