/*
 * Turns views into names and back by scanning one table, and parses a list by looking up each
 * piece between commas in it. The message for an unknown name spells the names out again, so a new
 * view must be added there as well as to the table.
 */
#include "render/view_list.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zarn {

namespace {

constexpr std::array<std::pair<View, std::string_view>, 8> kNames{{
    {View::kLegs, "legs"},
    {View::kLine, "line"},
    {View::kCurrent, "current"},
    {View::kHexagon, "hexagon"},
    {View::kSpectrum, "spectrum"},
    {View::kScope, "scope"},
    {View::kSpectrogram, "spectrogram"},
    {View::kMeters, "meters"},
}};

}  // namespace

std::string_view view_name(View view) {
  for (const auto& [v, name] : kNames) {
    if (v == view) return name;
  }
  return {};
}

std::optional<View> view_named(std::string_view name) {
  for (const auto& [v, n] : kNames) {
    if (n == name) return v;
  }
  return std::nullopt;
}

bool parse_views(std::string_view list, std::vector<View>& views, std::string& why) {
  views.clear();
  while (true) {
    const std::size_t comma = list.find(',');
    // Without a comma this takes the rest of the list. An empty list, or the end of "legs,", gives
    // an empty name, which is refused.
    const std::string_view name = list.substr(0, comma);
    const std::optional<View> view = view_named(name);
    if (!view) {
      why.assign(1, '\'').append(name).append("' is not a view: legs, line, current, hexagon, spectrum, scope, "
                                              "spectrogram or meters");
      return false;
    }
    if (std::find(views.begin(), views.end(), *view) != views.end()) {
      why.assign(1, '\'').append(name).append("' twice");
      return false;
    }
    views.push_back(*view);
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

bool reads_signals(View view) {
  // Defined by exclusion: a view added to the enum counts as reading signals until it is listed
  // here.
  return view != View::kScope && view != View::kSpectrogram && view != View::kMeters;
}

}  // namespace zarn
