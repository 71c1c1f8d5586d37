#pragma once

#include <vector>

namespace zarn {

// Duty of each carrier segment of one fundamental cycle: the mean of the
// reference wave (1 - cos θ) / 2 over the segment. Entry i spans
// θ = 2π·i/N to 2π·(i+1)/N.
using PulseTable = std::vector<double>;

// The N duties, computed afresh. N must be at least 1.
PulseTable build_pulse_table(int segments_per_cycle);

// The most segments per cycle a drive may ask for.
inline constexpr int kMaxSegmentsPerCycle = 100;

// The table for N, shared by the whole process and valid until exit; safe to
// call from any number of threads at once. Those for every N a drive may ask
// for (5050 entries) are built together on the first call and only read
// afterwards; a larger N is built on its first use under a lock.
const PulseTable& get_pulse_table(int segments_per_cycle);

}  // namespace zarn
