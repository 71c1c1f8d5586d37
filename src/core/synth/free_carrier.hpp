// The free-running carrier's parts that the reference loop and the fast path
// share: the project's own sine, the dither's generator and the walk from
// segment to segment. Internal to the core.
//
// A free carrier's time is whole units of 2^-32 frame. A segment begins where
// the one before it ends and lasts 44100 / hz frames (lengthened or shortened
// by its dither), truncated to units. Each leg's pulse in it is fixed when it
// begins, from the fundamental's phase over the segment: the duty t is the
// mean of (1 - cos θ) / 2 over the phase interval the segment covers, as the
// locked carrier's tables are over theirs. In units, with the segment's length
// L, the leg's pulse T = t × L and its width W = (t × modulation) × L, both
// truncated, and the rise anchor R = (L - T) / 2: at e units into the
// segment a leg is on where |2e - L| <= W, its rise counted from R; off
// after the centre, its fall counted from L - R; off before it, from the
// previous pulse's fall anchor, -R' in this segment's terms (R' the previous
// segment's R; its own R for a segment with none before it). A count of c
// units is c / 2^32 samples toward zero, indexing the 16-sample edge tables
// as the locked model's counts do. A leg with W = 0 is off.
#pragma once

#include <array>
#include <cstdint>

#include "synth/synthesizer.hpp"

namespace zarn::free_carrier {

inline constexpr std::int64_t kUnit = kCarrierUnitsPerFrame;
inline constexpr double kUnitFrames = 1.0 / 4294967296.0;  // 2^-32: units to frames, exact

// sin(2π u) and cos(2π u) of u in cycles, and sin(π d) / (π d), 1 at d = 0:
// plain double arithmetic (an exact reduction to an eighth of a cycle and
// Taylor polynomials), the same bits on every platform, unlike the C
// libraries' sin. Within 1e-15 of the true values.
void sincos_cycles(double u, double& sine, double& cosine);
double sin_cycles(double u);
double cos_cycles(double u);
double sinc_cycles(double d);

// The three legs' duties over the phase interval [mid - span / 2, mid + span / 2]
// (cycles) of leg U, the others a third and two thirds of a cycle on: the
// mean of (1 - cos 2πφ) / 2 over each leg's interval; sinc is sinc_cycles(span).
std::array<double, 3> leg_duties(double mid, double sinc);

// The dither's value for draw k (counted from 1) of a seed: splitmix64's
// output for the state seed + k × 0x9E3779B97F4A7C15, its upper 53 bits as a
// whole multiple of 2^-52 in [-1, 1).
double dither_value(std::uint64_t seed, std::uint64_t draw);

struct Segment {
  std::int64_t start;   // units from the span's first frame
  std::int64_t length;  // units
  std::array<std::int64_t, 3> rise;    // per leg, units from the segment's start
  std::array<std::int64_t, 3> width;   // per leg, units; 0: the leg is off
  std::array<std::int64_t, 3> before;  // per leg, the previous segment's rise: its fall anchor is at -before
};

// The segments of one span of frames (a buffer, or any run for the reference),
// one after the other. Each segment's pulses are worked out only when asked for.
class Walk {
 public:
  Walk(const SynthRequest& request, double start_phase, const CarrierState& state, std::int64_t span_frames);

  // The segment under way, with its pulses (and the one before's, where it needs them).
  const Segment& segment();
  // Where it begins and how long it lasts, in units, without working out its pulses.
  std::int64_t segment_start() const { return segment_.start; }
  std::int64_t segment_length() const { return segment_.length; }
  // Works out a segment's pulses from its start and length (all but `before`),
  // as segment() does: for a caller that shapes several together.
  void shape(Segment& segment);
  // Begins the next segment, when it begins within the span; false when the current one runs to its end or past.
  bool advance();
  // The state the next span starts from: the segment under way at the span's end.
  CarrierState state_after();

 private:
  void begin(std::int64_t start);

  // Where the segment under way takes its `before` from.
  enum class Before { kOwn, kKnown, kPrevious };

  const SynthRequest& request_;
  double start_phase_;
  double frames_per_segment_;  // 44100 / hz
  std::int64_t span_units_;
  std::uint64_t draws_;
  Segment segment_;
  bool shaped_;
  Segment previous_;
  bool previous_shaped_;
  Before before_;
  std::array<std::int64_t, 3> known_before_;
  double sinc_span_;  // the phase span sinc_ is of
  double sinc_;
};

}  // namespace zarn::free_carrier
