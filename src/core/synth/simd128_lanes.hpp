#pragma once

// The WebAssembly SIMD kernel's lanes (kernel_simd128.cpp alone includes
// this, compiled with -msimd128): four frames as two vectors of two doubles,
// each operation the AVX2 lane's IEEE operation on the same operands.

#include <wasm_simd128.h>

#include <array>

#include "synth/fast_kernel.hpp"

namespace zarn::fast_synth::simd128 {

// Lanes 0-1 in lo, 2-3 in hi.
struct Mask4 {
  v128_t lo;
  v128_t hi;
};

struct Doubles4 {
  v128_t lo;
  v128_t hi;
  Doubles4() = default;
  Doubles4(v128_t low, v128_t high) : lo(low), hi(high) {}
  explicit Doubles4(double all) : lo(wasm_f64x2_splat(all)), hi(wasm_f64x2_splat(all)) {}
};

ZARN_KERNEL_INLINE Doubles4 lanes_of(double a, double b, double c, double d) {
  return {wasm_f64x2_make(a, b), wasm_f64x2_make(c, d)};
}

ZARN_KERNEL_INLINE Doubles4 operator+(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_add(a.lo, b.lo), wasm_f64x2_add(a.hi, b.hi)};
}
ZARN_KERNEL_INLINE Doubles4 operator-(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_sub(a.lo, b.lo), wasm_f64x2_sub(a.hi, b.hi)};
}
ZARN_KERNEL_INLINE Doubles4 operator*(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_mul(a.lo, b.lo), wasm_f64x2_mul(a.hi, b.hi)};
}
ZARN_KERNEL_INLINE Doubles4 operator/(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_div(a.lo, b.lo), wasm_f64x2_div(a.hi, b.hi)};
}
ZARN_KERNEL_INLINE Mask4 operator<(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_lt(a.lo, b.lo), wasm_f64x2_lt(a.hi, b.hi)};
}
ZARN_KERNEL_INLINE Mask4 operator<=(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_le(a.lo, b.lo), wasm_f64x2_le(a.hi, b.hi)};
}
ZARN_KERNEL_INLINE Mask4 operator>(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_gt(a.lo, b.lo), wasm_f64x2_gt(a.hi, b.hi)};
}
ZARN_KERNEL_INLINE Mask4 operator>=(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_ge(a.lo, b.lo), wasm_f64x2_ge(a.hi, b.hi)};
}
ZARN_KERNEL_INLINE Mask4 operator&(Mask4 a, Mask4 b) { return {wasm_v128_and(a.lo, b.lo), wasm_v128_and(a.hi, b.hi)}; }
ZARN_KERNEL_INLINE Mask4 operator|(Mask4 a, Mask4 b) { return {wasm_v128_or(a.lo, b.lo), wasm_v128_or(a.hi, b.hi)}; }
ZARN_KERNEL_INLINE Doubles4 select(Mask4 m, Doubles4 a, Doubles4 b) {
  return {wasm_v128_bitselect(a.lo, b.lo, m.lo), wasm_v128_bitselect(a.hi, b.hi, m.hi)};
}
ZARN_KERNEL_INLINE Doubles4 floor_of(Doubles4 a) { return {wasm_f64x2_floor(a.lo), wasm_f64x2_floor(a.hi)}; }
ZARN_KERNEL_INLINE Doubles4 trunc_of(Doubles4 a) { return {wasm_f64x2_trunc(a.lo), wasm_f64x2_trunc(a.hi)}; }
ZARN_KERNEL_INLINE Doubles4 ceil_of(Doubles4 a) { return {wasm_f64x2_ceil(a.lo), wasm_f64x2_ceil(a.hi)}; }
// x86's max(a, b) and min(a, b).
ZARN_KERNEL_INLINE Doubles4 max_of(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_pmax(b.lo, a.lo), wasm_f64x2_pmax(b.hi, a.hi)};
}
ZARN_KERNEL_INLINE Doubles4 min_of(Doubles4 a, Doubles4 b) {
  return {wasm_f64x2_pmin(b.lo, a.lo), wasm_f64x2_pmin(b.hi, a.hi)};
}
// Clearing the sign bit is |a| exactly.
ZARN_KERNEL_INLINE Doubles4 abs_of(Doubles4 a) { return {wasm_f64x2_abs(a.lo), wasm_f64x2_abs(a.hi)}; }

// max(raw, kSnapFloor) is raw > kSnapFloor ? raw : kSnapFloor, and clearing
// every bit gives +0.
ZARN_KERNEL_INLINE Doubles4 snap(Doubles4 raw, Doubles4 snap_below, Doubles4 snap_floor) {
  const Mask4 below = raw < snap_below;
  const Doubles4 kept = max_of(raw, snap_floor);
  return {wasm_v128_andnot(kept.lo, below.lo), wasm_v128_andnot(kept.hi, below.hi)};
}

ZARN_KERNEL_INLINE Doubles4 keep_where(Mask4 m, Doubles4 v) {
  return {wasm_v128_and(m.lo, v.lo), wasm_v128_and(m.hi, v.hi)};
}

// Bit i set where lane i's mask is.
ZARN_KERNEL_INLINE int lane_bits(Mask4 m) {
  return static_cast<int>(wasm_i64x2_bitmask(m.lo) | (wasm_i64x2_bitmask(m.hi) << 2));
}

ZARN_KERNEL_INLINE double lane0(Doubles4 a) { return wasm_f64x2_extract_lane(a.lo, 0); }

// Whole numbers in range, truncated to integers: lanes 0-3.
ZARN_KERNEL_INLINE std::array<int, 4> whole_lanes(Doubles4 a) {
  const v128_t low = wasm_i32x4_trunc_sat_f64x2_zero(a.lo);
  const v128_t high = wasm_i32x4_trunc_sat_f64x2_zero(a.hi);
  return {wasm_i32x4_extract_lane(low, 0), wasm_i32x4_extract_lane(low, 1), wasm_i32x4_extract_lane(high, 0),
          wasm_i32x4_extract_lane(high, 1)};
}

}  // namespace zarn::fast_synth::simd128
