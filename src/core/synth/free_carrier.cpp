#include "synth/free_carrier.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "synth/angles.hpp"
#include "synth/comparison.hpp"
#include "synth/sound_model.hpp"

namespace zarn {

namespace free_carrier {

namespace {

using namespace sound_model;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;  // splitmix64's increment

// sin(x) / x for x in [0, π/2], its Taylor series in x² to the term in x^20
// by Horner's rule: the coefficients are (-1)^k / (2k + 1)!.
double sin_over_x(double x) {
  constexpr std::array<double, 11> kTerms{
      1.0,
      -1.0 / 6,
      1.0 / 120,
      -1.0 / 5040,
      1.0 / 362880,
      -1.0 / 39916800,
      1.0 / 6227020800,
      -1.0 / 1307674368000,
      1.0 / 355687428096000,
      -1.0 / 121645100408832000,
      1.0 / 51090942171709440000.0,
  };
  const double x2 = x * x;
  double sum = kTerms[10];
  for (int k = 9; k >= 0; --k) sum = sum * x2 + kTerms[static_cast<std::size_t>(k)];
  return sum;
}

// sin(x) and cos(x) for x in [0, π/4]: Taylor series to x^15 and x^16, whose
// remainders there are below 5e-17, in x² by Estrin's scheme (pairs of terms,
// then pairs of pairs) rather than Horner's, for a shorter chain of roundings
// to wait for.
void sincos_eighth(double x, double& sine, double& cosine) {
  const double z = x * x;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double s01 = 1 + z * (-1.0 / 6);
  const double s23 = 1.0 / 120 + z * (-1.0 / 5040);
  const double s45 = 1.0 / 362880 + z * (-1.0 / 39916800);
  const double s67 = 1.0 / 6227020800 + z * (-1.0 / 1307674368000);
  const double c01 = 1 + z * -0.5;
  const double c23 = 1.0 / 24 + z * (-1.0 / 720);
  const double c45 = 1.0 / 40320 + z * (-1.0 / 3628800);
  const double c67 = 1.0 / 479001600 + z * (-1.0 / 87178291200);
  const double c8 = 1.0 / 20922789888000;
  sine = x * ((s01 + z2 * s23) + z4 * (s45 + z2 * s67));
  cosine = (c01 + z2 * c23) + z4 * ((c45 + z2 * c67) + z4 * c8);
}

std::string describe(double value) { return std::to_string(value); }

}  // namespace

void sincos_cycles(double u, double& sine, double& cosine) {
  // floor, the products by powers of two and the differences below are exact:
  // the reduction to an eighth of a cycle loses nothing. For 0 <= u < 2^50 the
  // quarters since 0 come from one conversion, and u - k/4 is the same exact
  // difference as (u - ⌊u⌋) - (k mod 4)/4.
  double y;
  std::size_t q;
  if (u >= 0 && u < 1125899906842624.0) {  // 2^50
    const auto quarters = static_cast<std::int64_t>(u * 4);
    y = u - static_cast<double>(quarters) * 0.25;
    q = static_cast<std::size_t>(quarters & 3);
  } else {
    const double r = u - floor_of(u);  // [0, 1)
    const double quarter = floor_of(r * 4);
    y = r - quarter * 0.25;  // [0, 1/4)
    q = static_cast<std::size_t>(quarter);
  }
  const bool upper = y > 0.125;
  if (upper) y = 0.25 - y;  // sin(2π(1/4 - y)) = cos(2πy)
  double s;
  double c;
  sincos_eighth(y * kTwoPi, s, c);
  // A quarter cycle on, sine and cosine turn: (s, c), (c, -s), (-s, -c), (-c, s).
  const std::array<double, 4> turns{upper ? c : s, upper ? s : c, upper ? -c : -s, upper ? -s : -c};
  sine = turns[q];
  cosine = turns[(q + 1) & 3];
}

double sin_cycles(double u) {
  double s;
  double c;
  sincos_cycles(u, s, c);
  return s;
}

double cos_cycles(double u) {
  double s;
  double c;
  sincos_cycles(u, s, c);
  return c;
}

double sinc_cycles(double d) {
  const double x = std::abs(d) * kPi;
  if (x <= kPi * 0.5) return sin_over_x(x);
  return sin_cycles(std::abs(d) * 0.5) / x;
}

std::array<double, 3> leg_duties(double mid, double sinc) {
  // The mean of cos over an interval is cos(mid) × sin(π span) / (π span): no
  // difference of two nearly equal sines for a short interval. The legs a
  // third and two thirds of a cycle on: cos(a + 1/3) = -cos(a) / 2 - sin(a) × √3/2,
  // cos(a + 2/3) = -cos(a) / 2 + sin(a) × √3/2.
  constexpr double kHalfRootThree = 0.8660254037844386;
  double s;
  double c;
  sincos_cycles(mid, s, c);
  const double half_c = -0.5 * c;
  const double root_s = s * kHalfRootThree;
  return {0.5 - (0.5 * c) * sinc, 0.5 - (0.5 * (half_c - root_s)) * sinc, 0.5 - (0.5 * (half_c + root_s)) * sinc};
}

double dither_value(std::uint64_t seed, std::uint64_t draw) {
  std::uint64_t z = seed + draw * kGolden;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z = z ^ (z >> 31);
  return static_cast<double>(z >> 11) * (1.0 / 4503599627370496.0) - 1;  // (z >> 11) × 2^-52, exact
}

Walk::Walk(const SynthRequest& request, double start_phase, const CarrierState& state, std::int64_t span_frames)
    : request_(request),
      start_phase_(start_phase),
      frames_per_segment_(kSampleRate / request.carrier.hz),
      span_units_(span_frames * kUnit),
      draws_(state.draws),
      segment_{},
      shaped_(false),
      previous_{},
      previous_shaped_(false),
      before_(state.has_before ? Before::kKnown : Before::kOwn),
      known_before_(state.before),
      sinc_span_(-1),
      sinc_(0) {
  if (state.segment_length > 0) {
    segment_ = {state.segment_start, state.segment_length, state.rise, state.width, state.before};
    shaped_ = true;
  } else {
    begin(0);
  }
}

void Walk::begin(std::int64_t start) {
  double frames = frames_per_segment_;
  if (request_.carrier.dither > 0) {
    frames = frames * (1 + request_.carrier.dither * dither_value(request_.carrier.seed, ++draws_));
  }
  segment_.start = start;
  segment_.length = static_cast<std::int64_t>(frames * static_cast<double>(kUnit));
  shaped_ = false;
}

void Walk::shape(Segment& segment) {
  const double f = request_.fundamental_hz;
  const double length = static_cast<double>(segment.length);
  const double from = start_phase_ + f * ((static_cast<double>(segment.start) * kUnitFrames) * kSecondsPerFrame);
  const double span = f * ((length * kUnitFrames) * kSecondsPerFrame);
  // Segments of one length in one tick span the same phase: their sinc is the same.
  if (!(span == sinc_span_)) {
    sinc_span_ = span;
    sinc_ = sinc_cycles(span);
  }
  const std::array<double, 3> duty = leg_duties(from + span * 0.5, sinc_);
  for (std::size_t leg = 0; leg < duty.size(); ++leg) {
    const double t = duty[leg];
    const auto pulse = static_cast<std::int64_t>(t * length);
    segment.rise[leg] = (segment.length - pulse) / 2;
    segment.width[leg] = static_cast<std::int64_t>((t * request_.modulation) * length);
  }
}

const Segment& Walk::segment() {
  if (shaped_) return segment_;
  shape(segment_);
  switch (before_) {
    case Before::kOwn:
      segment_.before = segment_.rise;
      break;
    case Before::kKnown:
      segment_.before = known_before_;
      break;
    case Before::kPrevious:
      if (!previous_shaped_) shape(previous_);
      segment_.before = previous_.rise;
      break;
  }
  shaped_ = true;
  return segment_;
}

bool Walk::advance() {
  const std::int64_t end = segment_.start + segment_.length;
  if (end >= span_units_) return false;
  previous_ = segment_;
  previous_shaped_ = shaped_;
  before_ = Before::kPrevious;
  begin(end);
  return true;
}

CarrierState Walk::state_after() {
  while (advance()) {
  }
  const Segment& last = segment();
  if (last.start + last.length == span_units_) return {0, 0, {}, {}, last.rise, true, draws_};
  return {last.start - span_units_, last.length, last.rise, last.width, last.before, true, draws_};
}

namespace {

// A count of c units since an anchor: its table entry on the ramp, the steady level past it.
double ramp_level(const EdgeTable& table, std::int64_t c) {
  if (c > -kUnit && c < kRampSamples * kUnit) return table[static_cast<std::size_t>(c / kUnit)];
  return table[kRampSamples];
}

// One leg's level at e units into a segment.
double leg_level(std::int64_t e, const Segment& segment, std::size_t leg) {
  const std::int64_t length = segment.length;
  const std::int64_t rise = segment.rise[leg];
  const std::int64_t width = segment.width[leg];
  if (width == 0) return kOffLevel;
  const std::int64_t q = e + e - length;  // twice the distance from the centre, signed
  if ((q < 0 ? -q : q) <= width) return ramp_level(edge_rise_table, e - rise);
  return ramp_level(edge_fall_table, q > 0 ? e - (length - rise) : e + segment.before[leg]);
}

}  // namespace

}  // namespace free_carrier

using namespace sound_model;

double carrier_hz(const SynthRequest& request) {
  if (request.free_carrier()) return request.carrier.hz;
  if (request.pwm != PwmModel::kSegments) return request.pulses * request.fundamental_hz;
  return request.segments_per_cycle * request.fundamental_hz;
}

void check_free_request(const SynthRequest& request, double start_phase) {
  const FreeCarrier& carrier = request.carrier;
  if (!(carrier.hz > 0 && carrier.hz < kMaxCarrierHz)) {
    throw std::invalid_argument("carrier frequency must lie in (0, 11025) Hz, not " + free_carrier::describe(carrier.hz));
  }
  if (!(carrier.dither >= 0 && carrier.dither < kMaxDither)) {
    throw std::invalid_argument("carrier dither must lie in [0, 0.5), not " + free_carrier::describe(carrier.dither));
  }
  if (!(std::isfinite(request.fundamental_hz) && request.fundamental_hz >= 0)) {
    throw std::invalid_argument("fundamental frequency must be finite and not negative, not " +
                                free_carrier::describe(request.fundamental_hz));
  }
  // The rest as for a locked request, which also takes any segment count above 0.
  check_request({1, request.modulation, request.gain, request.fundamental_hz > 0 ? request.fundamental_hz : 1},
                start_phase);
}

CarrierState next_carrier(const SynthRequest& request, double start_phase, const CarrierState& carrier) {
  if (request.pwm == PwmModel::kAngles) {
    std::array<LegLevels, kFramesPerBuffer> levels;
    return angle_leg_levels(levels, request, start_phase, carrier);
  }
  if (request.pwm != PwmModel::kSegments) return next_comparison_state(request, start_phase, carrier);
  if (!request.free_carrier()) return {0, 0, {}, {}, {}, false, carrier.draws};
  check_free_request(request, start_phase);
  return free_carrier::Walk(request, start_phase, carrier, kFramesPerBuffer).state_after();
}

CarrierState free_leg_levels(std::span<LegLevels> levels, const SynthRequest& request, double start_phase,
                             const CarrierState& carrier) {
  check_free_request(request, start_phase);
  free_carrier::Walk walk(request, start_phase, carrier, static_cast<std::int64_t>(levels.size()));
  for (std::size_t n = 0; n < levels.size(); ++n) {
    const std::int64_t at = static_cast<std::int64_t>(n) * free_carrier::kUnit;
    while (at >= walk.segment().start + walk.segment().length) walk.advance();
    const free_carrier::Segment& segment = walk.segment();
    const std::int64_t e = at - segment.start;
    for (std::size_t leg = 0; leg < levels[n].size(); ++leg) {
      levels[n][leg] = free_carrier::leg_level(e, segment, leg);
    }
  }
  return walk.state_after();
}

CarrierState synthesize_free_reference(std::span<StereoFrame> frames, const SynthRequest& request,
                                       double start_phase, const CarrierState& carrier) {
  std::vector<LegLevels> levels(frames.size());
  const CarrierState next = free_leg_levels(levels, request, start_phase, carrier);
  const double gain = request.gain;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    frames[n] = mixed_frame(levels[n], gain);
  }
  return next;
}

}  // namespace zarn
