#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

// Finding where a monotone comparison of doubles switches, exactly.
namespace zarn::monotone {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// The bits of a double and back. std::bit_cast would do, but the web
// build's C++ library (Emscripten 3.1.6) lacks it.
inline std::uint64_t bits_of(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

inline double double_of(std::uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Doubles in their numeric order as unsigned integers: -inf lowest, -0 just
// below +0, +inf highest; NaNs fall outside that range.
inline std::uint64_t order_key(double v) {
  const std::uint64_t bits = bits_of(v);
  return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

inline double from_order_key(std::uint64_t key) {
  return double_of((key & kSignBit) != 0 ? key & ~kSignBit : ~key);
}

// The least double T with holds(v) == (v >= T) for every finite v, given a
// predicate that is false up to some double and true from it on: +inf when it
// holds nowhere, -inf when everywhere. Brackets outward from the estimate, so
// a close estimate costs a handful of evaluations and a wild one about 130.
template <class Predicate>
double least_where(Predicate holds, double estimate) {
  const std::uint64_t lowest = order_key(-kInfinity);
  const std::uint64_t highest = order_key(kInfinity);
  const std::uint64_t start = estimate == estimate ? order_key(estimate) : order_key(0.0);
  std::uint64_t fails;   // !holds here
  std::uint64_t passes;  // holds here
  std::uint64_t step = 1;
  if (holds(from_order_key(start))) {
    passes = start;
    for (;;) {
      if (passes == lowest) return -kInfinity;
      const std::uint64_t probe = passes - std::min(step, passes - lowest);
      if (!holds(from_order_key(probe))) {
        fails = probe;
        break;
      }
      passes = probe;
      step *= 2;
    }
  } else {
    fails = start;
    for (;;) {
      if (fails == highest) return kInfinity;
      const std::uint64_t probe = fails + std::min(step, highest - fails);
      if (holds(from_order_key(probe))) {
        passes = probe;
        break;
      }
      fails = probe;
      step *= 2;
    }
  }
  while (passes - fails > 1) {
    const std::uint64_t middle = fails + (passes - fails) / 2;
    (holds(from_order_key(middle)) ? passes : fails) = middle;
  }
  return from_order_key(passes);
}

}  // namespace zarn::monotone
