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

// sin(a) for 0 <= a <= 2π, correctly rounded: the nearest double to the exact
// sine of the double a, the same on every platform. The C libraries are not
// (glibc is 1 ulp off at 2684 of the 2 003 000 points i/N × 2π for N up to
// 2000, MinGW's and Emscripten's at others), and a table entry 1 ulp apart
// can move an edge. Double-double arithmetic (about 2^-100 relative) from
// plain operations: a reduced by k × π/2 (π/2 to 161 bits), then the Taylor
// series of sin or cos to the term in r^31 (under 2^-110 for |r| <= π/4).
struct Double2 {
  double hi;
  double lo;
};

Double2 two_sum(double a, double b) {
  const double s = a + b;
  const double b_part = s - a;
  return {s, (a - (s - b_part)) + (b - b_part)};
}

Double2 fast_two_sum(double a, double b) {  // |a| >= |b|
  const double s = a + b;
  return {s, b - (s - a)};
}

// a × b exactly as hi + lo, by Dekker's split (no fused multiply-add).
Double2 two_product(double a, double b) {
  constexpr double kSplitter = 134217729;  // 2^27 + 1
  const double p = a * b;
  const double ca = kSplitter * a;
  const double a_hi = ca - (ca - a);
  const double a_lo = a - a_hi;
  const double cb = kSplitter * b;
  const double b_hi = cb - (cb - b);
  const double b_lo = b - b_hi;
  return {p, ((((a_hi * b_hi) - p) + (a_hi * b_lo)) + (a_lo * b_hi)) + (a_lo * b_lo)};
}

Double2 plus(Double2 x, Double2 y) {
  const Double2 s = two_sum(x.hi, y.hi);
  return fast_two_sum(s.hi, (s.lo + x.lo) + y.lo);
}

Double2 minus(Double2 x, Double2 y) { return plus(x, {-y.hi, -y.lo}); }

Double2 times(Double2 x, Double2 y) {
  const Double2 p = two_product(x.hi, y.hi);
  return fast_two_sum(p.hi, (p.lo + (x.hi * y.lo)) + (x.lo * y.hi));
}

Double2 divided(Double2 x, double d) {
  const double q = x.hi / d;
  const Double2 p = two_product(q, d);
  return fast_two_sum(q, (((x.hi - p.hi) - p.lo) + x.lo) / d);
}

double sin_rounded(double a) {
  constexpr double kHalfPi1 = 0x1.921fb54442d18p+0;  // π/2 = kHalfPi1 + kHalfPi2 + kHalfPi3
  constexpr double kHalfPi2 = 0x1.1a62633145c07p-54;
  constexpr double kHalfPi3 = -0x1.f1976b7ed8fbcp-110;
  constexpr double kTwoOverPi = 0.6366197723675814;
  constexpr int kTerms = 15;  // sin to r^31, cos to r^30
  const double k = std::nearbyint(a * kTwoOverPi);  // 0 to 4
  Double2 r = minus(minus({a, 0}, two_product(k, kHalfPi1)), two_product(k, kHalfPi2));
  r = minus(r, {k * kHalfPi3, 0});
  const Double2 r2 = times(r, r);
  const int quadrant = static_cast<int>(k) & 3;
  // sin r = r (1 - r²/(2·3) (1 - r²/(4·5) (…))); cos r = 1 - r²/(1·2) (1 - r²/(3·4) (…)).
  const double odd = (quadrant & 1) == 0 ? 1 : 0;  // 1: the sine's series (odd powers of r)
  Double2 series{1, 0};
  for (int j = kTerms; j >= 1; --j) {
    series = minus({1, 0}, divided(times(r2, series), ((2.0 * j) - 1 + odd) * ((2.0 * j) + odd)));
  }
  if (odd != 0) series = times(r, series);
  const double value = series.hi + series.lo;
  return quadrant >= 2 ? -value : value;
}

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
    table[static_cast<std::size_t>(i)] = (b + ((sin_rounded(a) - a) - sin_rounded(b))) * 0.25 * n * kInvPi;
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
