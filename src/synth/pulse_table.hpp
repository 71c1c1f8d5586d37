#pragma once

#include <vector>

namespace zarn {

// Duty of each carrier segment of one fundamental cycle: the mean of the
// reference wave (1 - cos θ) / 2 over the segment. Entry i spans
// θ = 2π·i/N to 2π·(i+1)/N.
using PulseTable = std::vector<double>;

// The N duties, computed afresh. N must be at least 1.
PulseTable build_pulse_table(int segments_per_cycle);

// The table for N from the process-wide cache, built on first use and kept
// until exit; the reference stays valid for the rest of the process.
// Not safe against concurrent callers while it may still insert: code that
// synthesises on several threads fetches every table it needs first, after
// which lookups only read.
const PulseTable& get_pulse_table(int segments_per_cycle);

}  // namespace zarn
