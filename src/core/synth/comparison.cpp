/*
 * Turns a triangle or sawtooth carrier compared with a sine reference into the levels of three
 * legs, frame by frame. Carrier cuts the carrier into straight pieces from peak to peak;
 * compare_set visits each piece's peaks and frames in time order, collects the switching instants
 * and lays a four-frame ramp from edge_table over each. What is unfinished at the span's end (a
 * free carrier's period, the draws, the ramps, the last comparison) leaves in a CarrierState that
 * the next span must be given. A three-level leg takes two such passes with differently mapped
 * carriers and averages them.
 */
#include "synth/comparison.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "synth/free_carrier.hpp"
#include "synth/sound_model.hpp"

namespace zarn {

namespace comparison {

namespace {

using namespace sound_model;
using free_carrier::kUnit;
using free_carrier::kUnitFrames;

constexpr double kHalfUnitFrames = 1.0 / 8589934592.0;  // 2^-33
constexpr double kMsFrames = 44.1;                      // frames a millisecond

}  // namespace

const EdgeTable& edge_table() {
  // Entry (q, k): the level k frames after an edge's first frame, for an
  // edge q / 1024 of a frame (to the bin's middle) after the frame before
  // it: x = k + 1 - (q + 0.5) / 1024 frames from the edge, u = x / 4, and
  // 5000 × B(u) rounded half up, B(u) = u^4 (35 - 84u + 70u^2 - 20u^3), the
  // integral of 140 (u (1 - u))^3: 0 to 1, rising, flat at both ends.
  static const EdgeTable table = [] {
    // For q = 0 and k = 1, x is about 1.9995 and u just under 1/2, so b × 5000 is about 2498.7 and
    // the entry 2499. Adding 0.5 before the truncating cast rounds correctly because b is not
    // negative here.
    EdgeTable built{};
    for (int q = 0; q < kEdgePhases; ++q) {
      for (int k = 0; k < kEdgeFrames; ++k) {
        const double x = (k + 1) - (q + 0.5) / kEdgePhases;
        const double u = x * 0.25;
        const double b = (((u * u) * u) * u) * (35 + u * (-84 + u * (70 + u * -20)));
        built[static_cast<std::size_t>(q)][static_cast<std::size_t>(k)] =
            static_cast<std::int32_t>(b * kLinkLevel + 0.5);
      }
    }
    return built;
  }();
  return table;
}

const SineTable& sine_table() {
  static const SineTable points = [] {
    // One point more than there are steps, since each entry holds a sine and the difference to the
    // next one, and the last entry needs a point past it.
    std::array<double, kSineSteps + 1> sine{};
    for (int k = 0; k <= kSineSteps; ++k) sine[static_cast<std::size_t>(k)] = free_carrier::sin_cycles(k / 4096.0);
    SineTable built{};
    for (std::size_t k = 0; k < built.size(); ++k) built[k] = {sine[k], sine[k + 1] - sine[k]};
    return built;
  }();
  return points;
}

Plan plan_of(const SynthRequest& request, double start_phase) {
  return {&sine_table(),
          {start_phase, start_phase + kOneThird, start_phase + kTwoThirds},
          request.fundamental_hz,
          request.sampling == Sampling::kNatural,
          request.modulation};
}

Track track_from(const CarrierState& state, std::size_t leg) {
  // With `has` false the other values mean nothing; angle_leg_levels, for one, then starts from
  // the pattern's own level. Otherwise a leg was on if its last difference was above zero, so
  // exactly 0 counts as off.
  if (!state.compared) return {false, false, 0, 0};
  return {true, state.last_g[leg] > 0, state.last_at, state.last_g[leg]};
}


Carrier::Carrier(const SynthRequest& request, double leg_phase, const CarrierState& state, std::int64_t frames)
    : request_(request),
      leg_phase_(leg_phase),
      span_units_(frames * kUnit),
      span_frames_(static_cast<double>(frames)),
      j_(0),
      frames_per_cycle_(0),
      period_start_(0),
      period_length_(0),
      second_half_(false),
      draws_(state.draws),
      random_left_(state.random_left),
      random_value_(state.random_value),
      sine_(&sine_table()),
      phase_step_(0),
      first_peak_(0),
      slope_(0),
      piece_{},
      previous_{},
      has_previous_(false) {
  if (request.free_carrier()) {
    // A length above 0 means that a free period runs on from the span before; otherwise a new one
    // begins at frame 0 and takes its draws now.
    if (state.period_length > 0) {
      period_start_ = state.period_start;
      period_length_ = state.period_length;
      // The half under way: a triangle's second from its middle on.
      second_half_ = request.pwm == PwmModel::kTriangle && 2 * period_start_ + period_length_ <= 0;
      period_slope();
    } else {
      begin_period(0);
    }
    free_piece();
    return;
  }
  // At 50 Hz with 9 triangle pulses a cycle has 882 frames, the phase step is 1/18 (49 frames a
  // piece) and the slope 2/49. At leg phase 0 the floor below is that of -4.5, so j is -5: an odd,
  // falling piece from frame -24.5 to 24.5.
  frames_per_cycle_ = kSampleRate / request.fundamental_hz;
  const double n = request.pulses;
  const bool triangle = request.pwm == PwmModel::kTriangle;
  phase_step_ = (triangle ? 0.5 : 1.0) / n;
  first_peak_ = triangle ? 0.25 : 0;
  slope_ = 2 / (phase_step_ * frames_per_cycle_);
  // The piece under way at the first frame: the last whose peak is at or before 0.
  j_ = static_cast<std::int64_t>(floor_of((leg_phase - first_peak_) * (triangle ? 2 * n : n)));
  locked_piece();
  // Rounding can put the computed j beside the right piece; these two loops step it until begin <=
  // 0 < end. A walk that started later would leave the first frames without a piece.
  while (piece_.end <= 0) {
    ++j_;
    locked_piece();
  }
  while (piece_.begin > 0) {
    --j_;
    locked_piece();
  }
}

// Frames from the span's start to peak j, negative for a peak already passed. It follows from
// phase and fundamental alone, so a locked carrier's position need not be carried between spans.
double Carrier::peak_at(std::int64_t j) const {
  return ((static_cast<double>(j) * phase_step_ + first_peak_) - leg_phase_) * frames_per_cycle_;
}

void Carrier::locked_piece() {
  piece_.begin = peak_at(j_);
  locked_rest();
}

// Sets all of a piece but its begin. advance copies that from the end of the piece before, so
// neighbours share one number and no frame falls between them or into both.
void Carrier::locked_rest() {
  piece_.end = peak_at(j_ + 1);
  if (request_.pwm == PwmModel::kTriangle) {
    piece_.c_begin = (j_ & 1) == 0 ? -1.0 : 1.0;  // a trough at the reference's crest (u = 1/4)
    piece_.c_end = -piece_.c_begin;
  } else {
    piece_.c_begin = -1;
    piece_.c_end = 1;
  }
  piece_.slope = piece_.c_begin < 0 ? slope_ : -slope_;
  // The sample is taken at the peak's own phase; leg_phase_ is absent because j already counts in
  // the leg's phase, not from the span's start.
  if (request_.sampling == Sampling::kRegular) {
    piece_.held = request_.modulation * reference_sine(*sine_, static_cast<double>(j_) * phase_step_ + first_peak_);
  }
}

void Carrier::begin_period(std::int64_t start) {
  const FreeCarrier& carrier = request_.carrier;
  double hz = carrier.hz;
  // Draws are numbered, so their order is part of the result: first one for each random interval
  // run out by `start`, even several at once, then one for this period's dither. random_left_ is
  // the instant the next value is due, in units from the span's start. The loop ends because
  // check_comparison_request holds random_ms to at least 0.1, which keeps `every` positive.
  if (carrier.random_hz > 0) {
    const auto every = static_cast<std::int64_t>((carrier.random_ms * kMsFrames) * static_cast<double>(kUnit));
    while (random_left_ <= start) {
      random_value_ = free_carrier::dither_value(carrier.seed, ++draws_);
      random_left_ += every;
    }
    hz = hz + carrier.random_hz * random_value_;
  }
  double frames = kSampleRate / hz;
  if (carrier.dither > 0) frames = frames * (1 + carrier.dither * free_carrier::dither_value(carrier.seed, ++draws_));
  period_start_ = start;
  // Cut to whole units, so starts and ends add up exactly as integers from period to period and
  // across spans.
  period_length_ = static_cast<std::int64_t>(frames * static_cast<double>(kUnit));
  second_half_ = false;
  period_slope();
}

void Carrier::period_slope() {
  // The carrier's swing of 2 over the period (sawtooth) or each half of it (triangle).
  slope_ = (request_.pwm == PwmModel::kTriangle ? 4.0 : 2.0) / (static_cast<double>(period_length_) * kUnitFrames);
}

void Carrier::free_piece() {
  const double begin = static_cast<double>(period_start_) * kUnitFrames;
  // Summed in half units, so an odd length loses nothing: start 3 and length 5 give 11 half units,
  // which is 5.5 units.
  const double middle = static_cast<double>(2 * period_start_ + period_length_) * kHalfUnitFrames;
  const double end = static_cast<double>(period_start_ + period_length_) * kUnitFrames;
  if (request_.pwm == PwmModel::kSawtooth) {
    piece_.begin = begin;
    piece_.end = end;
    piece_.c_begin = -1;
    piece_.c_end = 1;
  } else if (!second_half_) {
    piece_.begin = begin;
    piece_.end = middle;
    piece_.c_begin = -1;
    piece_.c_end = 1;
  } else {
    piece_.begin = middle;
    piece_.end = end;
    piece_.c_begin = 1;
    piece_.c_end = -1;
  }
  piece_.slope = piece_.c_begin < 0 ? slope_ : -slope_;
  // A triangle is sampled twice a period, at its start and its middle, a sawtooth once. In a
  // period carried in, begin can be negative, and the reference is then read at a phase before
  // this span's start.
  if (request_.sampling == Sampling::kRegular) {
    piece_.held = request_.modulation *
                  reference_sine(*sine_, leg_phase_ + request_.fundamental_hz * (piece_.begin * kSecondsPerFrame));
  }
}

// Moves to the next piece and tells whether it begins inside the span. On false a free carrier's
// period stays as it is: one due at or past the span's end is not begun, so its draws wait for the
// next span and finish still finds the period under way.
bool Carrier::advance() {
  previous_ = piece_;
  has_previous_ = true;
  if (!request_.free_carrier()) {
    ++j_;
    piece_.begin = piece_.end;
    locked_rest();
    return piece_.begin < span_frames_;
  }
  if (request_.pwm == PwmModel::kTriangle && !second_half_) {
    if (2 * period_start_ + period_length_ >= 2 * span_units_) return false;
    second_half_ = true;
    free_piece();
    return true;
  }
  const std::int64_t end = period_start_ + period_length_;
  if (end >= span_units_) return false;
  begin_period(end);
  free_piece();
  return true;
}

// Call it once the walk has run out. It moves a free carrier's instants to the next span's zero; a
// period ending exactly at the span's end is not passed on, so the next one begins afresh.
void Carrier::finish(CarrierState& after) const {
  after.draws = draws_;
  if (!request_.free_carrier()) return;
  if (period_start_ + period_length_ > span_units_) {
    after.period_start = period_start_ - span_units_;
    after.period_length = period_length_;
  }
  after.random_left = random_left_ - span_units_;
  after.random_value = random_value_;
}

CarrierState state_after(const CarrierState& carrier, const std::array<Track, 3>& tracks, std::int64_t frames,
                         const std::array<EdgeRow, 3>& tails) {
  CarrierState after = carrier;
  after.compared = true;
  for (std::size_t leg = 0; leg < tracks.size(); ++leg) after.last_g[leg] = tracks[leg].g;
  // Counted from the next span's start, so a last point at frame 99 of 100 becomes -1.
  after.last_at = tracks[0].at - static_cast<double>(frames);
  after.tail = tails;
  return after;
}

}  // namespace comparison

using namespace sound_model;

// The floating-point ranges are tested as the negation of what is wanted, so a NaN, which fails
// every such comparison, is refused as well.
void check_comparison_request(const SynthRequest& request, double start_phase) {
  const auto describe = [](double value) { return std::to_string(value); };
  if (request.pwm != PwmModel::kTriangle && request.pwm != PwmModel::kSawtooth) {
    throw std::invalid_argument("a carrier comparison needs a triangle or a sawtooth carrier");
  }
  if (request.levels != 2 && request.levels != 3) {
    throw std::invalid_argument("an inverter's legs have 2 or 3 levels, not " + std::to_string(request.levels));
  }
  if (request.three_level != ThreeLevel::kUnipolar && request.three_level != ThreeLevel::kDipolar) {
    throw std::invalid_argument("a three-level leg is unipolar or dipolar");
  }
  const FreeCarrier& carrier = request.carrier;
  // As the loader holds every drive: a fundamental and a locked carrier below 11025 Hz.
  if (!(request.fundamental_hz < kMaxCarrierHz)) {
    throw std::invalid_argument("fundamental frequency must lie below 11025 Hz, not " +
                                describe(request.fundamental_hz));
  }
  if (request.free_carrier()) {
    check_free_request(request, start_phase);
    if (!(std::isfinite(carrier.random_hz) && carrier.random_hz >= 0)) {
      throw std::invalid_argument("random modulation must be finite and not negative, not " +
                                  describe(carrier.random_hz));
    }
    if (carrier.random_hz > 0) {
      if (!(carrier.hz - carrier.random_hz > 0 && carrier.hz + carrier.random_hz < kMaxCarrierHz)) {
        throw std::invalid_argument("a randomly modulated carrier must stay within (0, 11025) Hz, not " +
                                    describe(carrier.hz) + " ± " + describe(carrier.random_hz));
      }
      if (!(carrier.random_ms >= kMinRandomMs && carrier.random_ms <= kMaxRandomMs)) {
        throw std::invalid_argument("random modulation's interval must lie in [0.1, 60000] ms, not " +
                                    describe(carrier.random_ms));
      }
    }
    return;
  }
  // Carrier divides by the pulse count, so zero has to be refused before a walk is built.
  if (request.pulses < 1) {
    throw std::invalid_argument("pulses must be at least 1, not " + std::to_string(request.pulses));
  }
  check_request({1, request.modulation, request.gain, request.fundamental_hz}, start_phase);
  // The limit itself is refused: 21 pulses at 525 Hz make exactly 11025 Hz.
  if (!(request.pulses * request.fundamental_hz < kMaxCarrierHz)) {
    throw std::invalid_argument("a locked carrier must lie below 11025 Hz, not " +
                                describe(request.pulses * request.fundamental_hz));
  }
}

namespace {

// One set of three legs (or of three-level sub-legs, each carrier mapped), whole levels.
CarrierState compare_set(std::span<LegLevels> levels, const SynthRequest& request, double start_phase,
                         const CarrierState& carrier, const comparison::CarrierMap* map) {
  using namespace comparison;
  const auto frames = static_cast<std::int64_t>(levels.size());
  const Plan plan = plan_of(request, start_phase);
  std::array<Track, 3> tracks{track_from(carrier, 0), track_from(carrier, 1), track_from(carrier, 2)};
  std::array<std::vector<Edge>, 3> edges;
  // Every call of keeper returns the same closure type, which lets the three callbacks stand in
  // one array; three lambdas written out would each have their own type.
  const auto keeper = [&edges](std::size_t leg) { return [&edges, leg](const Edge& e) { edges[leg].push_back(e); }; };
  std::array<decltype(keeper(0)), 3> keep{keeper(0), keeper(1), keeper(2)};
  // A fresh state, not a copy of `carrier`, so that a period already over does not linger in it.
  CarrierState after;

  // Every point in time order: a piece's first peak (when in the span), then
  // its frames; a frame on a peak comes after it. A peak at the span's very
  // first instant has one value, its right.
  for (std::size_t leg = 0; leg < tracks.size(); ++leg) {
    Carrier walk(request, plan.leg_phase[leg], carrier, frames);
    for (bool more = true; more; more = walk.advance()) {
      const Piece piece = map != nullptr ? mapped(walk.piece(), *map) : walk.piece();
      // Declared outside the `if` because `before` goes on pointing at it.
      Piece mapped_before{};
      const Piece* before = walk.previous();
      if (before != nullptr && map != nullptr) {
        mapped_before = mapped(*before, *map);
        before = &mapped_before;
      }
      const double until = std::min(piece.end, static_cast<double>(frames));
      // A peak before frame 0 belongs to the span before. At the others the difference may jump: a
      // sawtooth falls from 1 to -1 and a regular reference takes a new held value, so left comes
      // from the end of the old piece and right from the begin of the new.
      if (piece.begin >= 0) {
        const double right = g_at(plan, piece, leg, piece.begin);
        const double left = before != nullptr ? g_at_end(plan, *before, leg) : right;
        visit(tracks[leg], piece.begin, left, right, keep[leg]);
      }
      for (double n = std::ceil(std::max(piece.begin, 0.0)); n < until; ++n) {
        const double g = g_at(plan, piece, leg, n);
        visit(tracks[leg], n, g, g, keep[leg]);
      }
    }
    // One leg is enough: all three walks start from the same state and make the same draws, so
    // their free periods agree.
    if (leg == 0) walk.finish(after);
  }

  // Each frame's level: where the leg started, plus each edge's ramp from
  // its first frame (+ for a rise, - for a fall; 5000 once over), plus the
  // ramps carried in. What runs past the span goes on in its tail.
  const comparison::EdgeTable& table = edge_table();
  std::array<EdgeRow, 3> tails{};
  for (std::size_t leg = 0; leg < tracks.size(); ++leg) {
    std::vector<EdgeAt> placed;
    for (const Edge& edge : edges[leg]) placed.push_back(place(edge));
    std::int32_t base = tracks[leg].start_on ? kLinkLevel : 0;
    // Edges alternate, so an even count ends where the leg started: on with 3 edges ends at 0, off
    // with 3 edges at 5000.
    const std::int32_t end_level = (placed.size() % 2 == 0) == tracks[leg].start_on ? kLinkLevel : 0;
    std::size_t settled = 0;  // edges whose ramps are over
    for (std::int64_t n = 0; n < frames + kEdgeFrames; ++n) {
      // An edge whose first frame is 10 ramps over frames 10 to 13 and joins the base at 14, which
      // keeps the table's frame index below 4.
      while (settled < placed.size() && placed[settled].first + kEdgeFrames <= n) {
        base += placed[settled++].rise ? kLinkLevel : -kLinkLevel;
      }
      std::int32_t level = base;
      if (carrier.compared && n < kEdgeFrames) level += carrier.tail[leg][static_cast<std::size_t>(n)];
      for (std::size_t e = settled; e < placed.size() && placed[e].first <= n; ++e) {
        const std::int32_t ramp = table[placed[e].phase][static_cast<std::size_t>(n - placed[e].first)];
        level += placed[e].rise ? ramp : -ramp;
      }
      if (n < frames) {
        levels[static_cast<std::size_t>(n)][leg] = level;
      } else {
        // Stored relative to the end level because the next span starts its base there and adds
        // the tail. A rise whose first frame is the span's last leaves its second to fourth ramp
        // values less 5000, then 0.
        tails[leg][static_cast<std::size_t>(n - frames)] = level - end_level;
      }
    }
  }
  return state_after(after, tracks, frames, tails);
}

}  // namespace

CarrierState comparison_leg_levels(std::span<LegLevels> levels, const SynthRequest& request, double start_phase,
                                   const CarrierState& carrier) {
  using namespace comparison;
  check_comparison_request(request, start_phase);
  if (request.levels != 3) return compare_set(levels, request, start_phase, carrier, nullptr);
  // A three-level leg: the mean of its two sub-legs' levels (halves of whole numbers, exact).
  const std::array<CarrierMap, 2> maps = sub_carriers(request.three_level);
  // compare_set overwrites the levels it is given, so the second sub-leg needs room of its own.
  // With one sub-leg at 5000 and the other at 0 the leg stands at 2500.
  std::vector<LegLevels> second(levels.size());
  const CarrierState first = compare_set(levels, request, start_phase, carrier, &maps[0]);
  const CarrierState after = compare_set(second, request, start_phase, second_set(carrier), &maps[1]);
  for (std::size_t n = 0; n < levels.size(); ++n) {
    for (std::size_t leg = 0; leg < 3; ++leg) levels[n][leg] = (levels[n][leg] + second[n][leg]) * 0.5;
  }
  return joined(first, after);
}

// Takes any number of frames and mixes each one anew. Successive spans join up only if the caller
// passes on the returned state and also advances the start phase, which the state does not hold.
CarrierState synthesize_comparison_reference(std::span<StereoFrame> frames, const SynthRequest& request,
                                             double start_phase, const CarrierState& carrier) {
  std::vector<LegLevels> levels(frames.size());
  const CarrierState next = comparison_leg_levels(levels, request, start_phase, carrier);
  for (std::size_t n = 0; n < frames.size(); ++n) frames[n] = mixed_frame(levels[n], request.gain);
  return next;
}

}  // namespace zarn
