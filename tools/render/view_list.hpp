#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// The panels a video may lay out (--views).
enum class View : std::uint8_t {
  kLegs,
  kLine,
  kCurrent,
  kHexagon,
  kSpectrum,
  kScope,        // the output's oscilloscope
  kSpectrogram,  // the output's scrolling spectrogram
  kMeters,       // the program's window with the readouts
};

// "legs", "line", "current", "hexagon", "spectrum", "scope", "spectrogram", "meters".
std::string_view view_name(View view);
std::optional<View> view_named(std::string_view name);
// A comma-separated list of names, each once, into views; false with the
// reason in `why` ("'scopes' is not a view: …", "'legs' twice").
bool parse_views(std::string_view list, std::vector<View>& views, std::string& why);
// Whether it draws the inverter's signals (then the run makes them).
bool reads_signals(View view);

}  // namespace zarn
