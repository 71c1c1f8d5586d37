// The carrier-comparison models (pwm "triangle" and "sawtooth"): what the
// reference loop and the fast path share. Internal to the core.
//
// Time is in frames from the buffer's first, as doubles. The carrier is a
// chain of linear pieces between its peaks (a triangle: -1 up to +1 and
// back; a sawtooth: -1 up to +1, then a jump back to -1), locked to each
// leg's own reference or free and the same for all three. Each leg's
// reference r is m × the sine of its phase (leg V a third of a cycle on from
// U, W two thirds), natural: at every instant, regular: the value at the
// piece's start, held through it. A leg is on where g = r - c > 0.
//
// g is compared at points: every frame and every carrier peak in the span.
// A peak has a value on its left and on its right (they differ where the
// carrier or the held sample jumps). Between two points whose sign differs
// the leg switches where the straight line between their values crosses 0;
// at a point whose two sides differ, at the point. Each switch is an edge,
// rendered band-limited: a rise adds, k frames into its ramp, an entry of a
// table of 1024 fractions of a frame by 4 frames (the integral of a
// (x (4 - x))^3 bump, 0 to 5000), a fall takes the same away. Levels are
// whole numbers, so the sums are exact in any order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/sound_model.hpp"
#include "synth/synthesizer.hpp"

namespace zarn::comparison {

inline constexpr int kEdgeFrames = 4;       // an edge's ramp spans 4 frames: about -33 dB at 28 kHz
inline constexpr int kEdgePhases = 1024;    // where in its frame an edge falls, in steps of 1/1024
inline constexpr int kSineSteps = 4096;     // the reference's sine: straight lines between 4096 points a cycle
inline constexpr std::int32_t kLinkLevel = 5000;  // a leg at the DC link's voltage

using EdgeRow = std::array<std::int32_t, kEdgeFrames>;
using EdgeTable = std::array<EdgeRow, kEdgePhases>;

// Row q, entry k: a rise's level k frames after its first frame, for an edge
// at q / 1024 of a frame after the frame before its first (comparison.cpp).
const EdgeTable& edge_table();

// sin(2π u) as the straight line between the points k / 4096 of a cycle,
// each the project's own sine: the same bits on every platform. Each point
// is kept with the step to the next, S[k + 1] - S[k], as the line uses it.
struct SinePoint {
  double at;
  double step;
};
using SineTable = std::array<SinePoint, kSineSteps>;
const SineTable& sine_table();
// With x = u × 4096 (exact), the point below is ⌊x⌋ mod 4096 and w = x − ⌊x⌋:
// the same as from the fraction of u, without a second floor.
inline double reference_sine(const SineTable& points, double u) {
  const double x = u * kSineSteps;  // within ±2^31 for every phase a comparison tick reaches
  const auto whole = static_cast<std::int64_t>(x);
  const std::int64_t below = static_cast<double>(whole) > x ? whole - 1 : whole;  // ⌊x⌋
  const SinePoint& point = points[static_cast<std::size_t>(below & (kSineSteps - 1))];
  return point.at + point.step * (x - static_cast<double>(below));
}

// One linear piece of a leg's carrier: c(t) = c_begin + slope × (t - begin)
// for begin <= t < end, c_end at its end (before a jump), and the leg's
// reference at its start, for regular sampling.
struct Piece {
  double begin;
  double end;
  double c_begin;
  double c_end;
  double slope;
  double held;
};

// A three-level leg (levels 3) is the mean of two two-level sub-legs, each
// its reference compared with its own carrier: the leg's carrier mapped to
// c' = scale × c + shift, a piece's ends and slope so (c_begin' = scale ×
// c_begin + shift, slope' = scale × slope; exact for ±1 and the scales
// here). Unipolar: c/2 + 1/2 (0 to 1) and c/2 - 1/2 (-1 to 0), the leg at
// 1 where r is above both, 1/2 between, 0 below both. Dipolar: c - 1/2 and
// c + 1/2; at r = 0 the leg is at 1 a quarter of each period, at 0 another
// quarter. Either way the leg's mean is 1/2 + r/2, the two-level leg's.
struct CarrierMap {
  double scale;
  double shift;
};
inline Piece mapped(const Piece& piece, const CarrierMap& map) {
  return {piece.begin,
          piece.end,
          piece.c_begin * map.scale + map.shift,
          piece.c_end * map.scale + map.shift,
          piece.slope * map.scale,
          piece.held};
}
// The sub-legs' carriers, first and second.
inline std::array<CarrierMap, 2> sub_carriers(ThreeLevel scheme) {
  if (scheme == ThreeLevel::kDipolar) return {CarrierMap{1, -0.5}, CarrierMap{1, 0.5}};
  return {CarrierMap{0.5, 0.5}, CarrierMap{0.5, -0.5}};
}
// The state a sub-leg set starts from: the first's is the state itself, the
// second's carries last_g_b and tail_b in last_g and tail.
inline CarrierState second_set(const CarrierState& state) {
  CarrierState second = state;
  second.last_g = state.last_g_b;
  second.tail = state.tail_b;
  return second;
}
// The state after a three-level span: the first set's, with the second's tracks and tails.
inline CarrierState joined(CarrierState first, const CarrierState& second) {
  first.last_g_b = second.last_g;
  first.tail_b = second.tail;
  return first;
}

// A leg's carrier's pieces over a span of frames, one after the other, from
// the one under way at its first frame. A locked carrier is each leg's own,
// locked to its reference (leg_phase: the leg's phase at the span's start);
// a free one is the same for all three.
class Carrier {
 public:
  Carrier(const SynthRequest& request, double leg_phase, const CarrierState& state, std::int64_t frames);
  const Piece& piece() const { return piece_; }
  // The piece before it in this span, if any.
  const Piece* previous() const { return has_previous_ ? &previous_ : nullptr; }
  // The next piece, when it begins before the span's end.
  bool advance();
  // The free carrier's period under way at the span's end and its draws, into the state after the span.
  void finish(CarrierState& after) const;

 private:
  double peak_at(std::int64_t j) const;
  void locked_piece();
  void locked_rest();
  void begin_period(std::int64_t start);
  void period_slope();
  void free_piece();

  const SynthRequest& request_;
  double leg_phase_;
  std::int64_t span_units_;
  double span_frames_;
  // Locked: the piece's index j, peak j at ((j × (0.5 / N) + 1/4) - leg_phase) × (44100 / f)
  // (triangle) or ((j × (1 / N)) - leg_phase) × (44100 / f) (sawtooth).
  std::int64_t j_;
  double frames_per_cycle_;
  // Free: the period under way, in units of 2^-32 frame, and its half (triangle).
  std::int64_t period_start_;
  std::int64_t period_length_;
  bool second_half_;
  std::uint64_t draws_;
  std::int64_t random_left_;  // units from the span's start to the next random jump
  double random_value_;
  const SineTable* sine_;
  double phase_step_;  // locked: the leg's phase from one peak to the next, 1/(2N) or 1/N
  double first_peak_;  // the phase of peak 0: 1/4 (triangle) or 0
  double slope_;       // the carrier's |dc/dt|, a frame
  Piece piece_;
  Piece previous_;
  bool has_previous_;
};

// An edge: its time in frames from the span's start and its direction.
struct Edge {
  double at;
  bool rise;
};

// Where an edge's ramp starts: its first frame (the first whole frame after
// it, floor(at) + 1) and its row of the edge table, (at - floor(at)) × 1024.
struct EdgeAt {
  std::int64_t first;
  std::size_t phase;
  bool rise;
};
inline EdgeAt place(const Edge& edge) {
  const double whole = sound_model::floor_of(edge.at);
  auto q = static_cast<int>((edge.at - whole) * kEdgePhases);
  if (q > kEdgePhases - 1) q = kEdgePhases - 1;
  return {static_cast<std::int64_t>(whole) + 1, static_cast<std::size_t>(q), edge.rise};
}

// What a leg carries from point to point.
struct Track {
  bool has;       // a point before (in this span or the one before)
  bool start_on;  // the leg's state before the span's first edge
  double at;      // the point's time
  double g;       // its value on its right
};

// A leg's track at a span's start: the last point of the buffer before, when that was compared.
Track track_from(const CarrierState& state, std::size_t leg);

// The buffer's constants of the comparison.
struct Plan {
  const SineTable* sine;
  std::array<double, 3> leg_phase;  // start phase of U, V, W
  double f;                         // the fundamental, hertz
  bool natural;
  double m;
};

Plan plan_of(const SynthRequest& request, double start_phase);

// A leg's natural reference at time t: m × sin of its phase then.
inline double natural_at(const Plan& plan, std::size_t leg, double t) {
  return plan.m * reference_sine(*plan.sine, plan.leg_phase[leg] + plan.f * (t * sound_model::kSecondsPerFrame));
}

// g of one leg at time t within a piece (t < its end), and on the piece's left of its end.
inline double g_at(const Plan& plan, const Piece& piece, std::size_t leg, double t) {
  const double c = piece.c_begin + piece.slope * (t - piece.begin);
  return (plan.natural ? natural_at(plan, leg, t) : piece.held) - c;
}
inline double g_at_end(const Plan& plan, const Piece& piece, std::size_t leg) {
  return (plan.natural ? natural_at(plan, leg, piece.end) : piece.held) - piece.c_end;
}

// One point after the track's: hands each edge it makes to `edge` and moves the track on.
template <class EdgeSink>
void visit(Track& track, double at, double left, double right, EdgeSink&& edge) {
  if (!track.has) {
    track.start_on = left > 0;
  } else if ((track.g > 0) != (left > 0)) {
    edge(Edge{track.at + (at - track.at) * (track.g / (track.g - left)), left > 0});
  }
  if ((left > 0) != (right > 0)) edge(Edge{at, right > 0});
  track = {true, track.start_on, at, right};
}

// The state after a span: the carrier's (from Carrier::finish), each leg's last point and the ramps running on.
CarrierState state_after(const CarrierState& carrier, const std::array<Track, 3>& tracks, std::int64_t frames,
                         const std::array<EdgeRow, 3>& tails);

}  // namespace zarn::comparison

namespace zarn {

// The state after a comparison buffer, without its samples (kernel_comparison.cpp).
CarrierState next_comparison_state(const SynthRequest& request, double start_phase, const CarrierState& carrier);

}  // namespace zarn
