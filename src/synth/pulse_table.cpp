#include "synth/pulse_table.hpp"

#include <cmath>
#include <cstddef>
#include <map>

namespace zarn {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInvPi = 0.3183098861837907;  // 1/π, applied as a multiplication

}  // namespace

PulseTable build_pulse_table(int segments_per_cycle) {
  const double n = segments_per_cycle;
  PulseTable table(static_cast<std::size_t>(segments_per_cycle));
  for (int i = 0; i < segments_per_cycle; ++i) {
    const double a = i / n * kPi * 2;        // lower end of segment i
    const double b = (i + 1) / n * kPi * 2;  // upper end
    table[static_cast<std::size_t>(i)] = (b + ((std::sin(a) - a) - std::sin(b))) * 0.25 * n * kInvPi;
  }
  return table;
}

const PulseTable& get_pulse_table(int segments_per_cycle) {
  // Created on the first call and destroyed at exit; entries are only ever
  // added, so references handed out stay valid.
  static std::map<int, PulseTable> pulse_table_cache;
  if (const auto it = pulse_table_cache.find(segments_per_cycle); it != pulse_table_cache.end()) {
    return it->second;
  }
  return pulse_table_cache.emplace(segments_per_cycle, build_pulse_table(segments_per_cycle)).first->second;
}

}  // namespace zarn
