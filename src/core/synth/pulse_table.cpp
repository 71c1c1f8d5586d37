#include "synth/pulse_table.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>

namespace zarn {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInvPi = 0.3183098861837907;  // 1/π, applied as a multiplication

using DriveTables = std::array<PulseTable, kMaxSegmentsPerCycle>;  // N = 1 to 100

// Built by the first caller while any others wait (a function-local static),
// then read-only: the live tick, the renderer's workers and every drive of
// the library share it without locking.
const DriveTables& drive_tables() {
  static const DriveTables tables = [] {
    DriveTables built;
    for (std::size_t i = 0; i < built.size(); ++i) built[i] = build_pulse_table(static_cast<int>(i) + 1);
    return built;
  }();
  return tables;
}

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
  if (segments_per_cycle >= 1 && segments_per_cycle <= kMaxSegmentsPerCycle) {
    return drive_tables()[static_cast<std::size_t>(segments_per_cycle - 1)];
  }
  // Larger counts come only from callers that pick their own segments (tests,
  // benchmarks). Entries are only ever added, so references handed out stay valid.
  static std::mutex mutex;
  static std::map<int, PulseTable> others;
  const std::lock_guard lock(mutex);
  if (const auto it = others.find(segments_per_cycle); it != others.end()) return it->second;
  return others.emplace(segments_per_cycle, build_pulse_table(segments_per_cycle)).first->second;
}

}  // namespace zarn
