#include "synth/free_carrier.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "synth/sound_model.hpp"

namespace zarn {

namespace free_carrier {

namespace {

using namespace sound_model;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kMaxCarrierHz = 11025;  // 44100 / 4: four frames a segment
constexpr double kMaxDither = 0.5;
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

std::string describe(double value) { return std::to_string(value); }

}  // namespace

double sin_cycles(double u) {
  // floor and the differences below are exact: the reduction loses nothing.
  double r = u - std::floor(u);  // [0, 1)
  double sign = 1;
  if (r >= 0.5) {
    r = r - 0.5;  // sin(2π(r + 1/2)) = -sin(2πr)
    sign = -1;
  }
  if (r > 0.25) r = 0.5 - r;  // sin(2π(1/2 - r)) = sin(2πr)
  const double x = r * kTwoPi;
  return sign * (x * sin_over_x(x));
}

double cos_cycles(double u) { return sin_cycles(u + 0.25); }

double sinc_cycles(double d) {
  const double x = std::abs(d) * kPi;
  if (x <= kPi * 0.5) return sin_over_x(x);
  return sin_cycles(std::abs(d) * 0.5) / x;
}

double mean_duty(double mid, double span) {
  // The mean of cos over the interval is cos(mid) × sin(π span) / (π span):
  // no difference of two nearly equal sines for a short interval.
  return 0.5 - (0.5 * cos_cycles(mid)) * sinc_cycles(span);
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
      shaped_(false) {
  if (state.segment_length > 0) {
    segment_ = {state.segment_start, state.segment_length, state.rise, state.width};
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

const Segment& Walk::segment() {
  if (shaped_) return segment_;
  const double f = request_.fundamental_hz;
  const double length = static_cast<double>(segment_.length);
  const double from = start_phase_ + f * ((static_cast<double>(segment_.start) * kUnitFrames) * kSecondsPerFrame);
  const double span = f * ((length * kUnitFrames) * kSecondsPerFrame);
  const double half = span * 0.5;
  const std::array<double, 3> leg_from{from, from + kOneThird, from + kTwoThirds};
  for (std::size_t leg = 0; leg < leg_from.size(); ++leg) {
    const double t = mean_duty(leg_from[leg] + half, span);
    const auto pulse = static_cast<std::int64_t>(t * length);
    segment_.rise[leg] = (segment_.length - pulse) / 2;
    segment_.width[leg] = static_cast<std::int64_t>((t * request_.modulation) * length);
  }
  shaped_ = true;
  return segment_;
}

bool Walk::advance() {
  const std::int64_t end = segment_.start + segment_.length;
  if (end >= span_units_) return false;
  begin(end);
  return true;
}

CarrierState Walk::state_after() {
  while (advance()) {
  }
  if (segment_.start + segment_.length == span_units_) return {0, 0, {}, {}, draws_};
  const Segment& last = segment();
  return {last.start - span_units_, last.length, last.rise, last.width, draws_};
}

namespace {

// A count of c units since an anchor: its table entry on the ramp, the steady level past it.
double ramp_level(const EdgeTable& table, std::int64_t c) {
  if (c > -kUnit && c < kRampSamples * kUnit) return table[static_cast<std::size_t>(c / kUnit)];
  return table[kRampSamples];
}

// One leg's level at e units into a segment of length units.
double leg_level(std::int64_t e, std::int64_t length, std::int64_t rise, std::int64_t width) {
  if (width == 0) return kOffLevel;
  const std::int64_t q = e + e - length;  // twice the distance from the centre, signed
  if ((q < 0 ? -q : q) <= width) return ramp_level(edge_rise_table, e - rise);
  return ramp_level(edge_fall_table, q > 0 ? e - (length - rise) : e + rise);
}

}  // namespace

}  // namespace free_carrier

using namespace sound_model;

double carrier_hz(const SynthRequest& request) {
  return request.free_carrier() ? request.carrier.hz : request.segments_per_cycle * request.fundamental_hz;
}

void check_free_request(const SynthRequest& request, double start_phase) {
  const FreeCarrier& carrier = request.carrier;
  if (!(carrier.hz > 0 && carrier.hz < free_carrier::kMaxCarrierHz)) {
    throw std::invalid_argument("carrier frequency must lie in (0, 11025) Hz, not " + free_carrier::describe(carrier.hz));
  }
  if (!(carrier.dither >= 0 && carrier.dither < free_carrier::kMaxDither)) {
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
  if (!request.free_carrier()) return {0, 0, {}, {}, carrier.draws};
  return free_carrier::Walk(request, start_phase, carrier, kFramesPerBuffer).state_after();
}

CarrierState synthesize_free_reference(std::span<StereoFrame> frames, const SynthRequest& request,
                                       double start_phase, const CarrierState& carrier) {
  check_free_request(request, start_phase);
  free_carrier::Walk walk(request, start_phase, carrier, static_cast<std::int64_t>(frames.size()));
  const double gain = request.gain;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const std::int64_t at = static_cast<std::int64_t>(n) * free_carrier::kUnit;
    while (at >= walk.segment().start + walk.segment().length) walk.advance();
    const free_carrier::Segment& segment = walk.segment();
    const std::int64_t e = at - segment.start;
    std::array<double, 3> level;
    for (std::size_t leg = 0; leg < level.size(); ++leg) {
      level[leg] = free_carrier::leg_level(e, segment.length, segment.rise[leg], segment.width[leg]);
    }
    const double left = ((level[1] + level[0] * 1.5) + level[2] * 0.5) * gain;
    const double right = ((level[1] + 0.5 * level[0]) + level[2] * 1.5) * gain;
    frames[n] = {to_sample(left), to_sample(right)};
  }
  return walk.state_after();
}

void synthesize_tick(BufferFrames frames, const SynthRequest& request, double start_phase,
                     const CarrierState& carrier) {
  if (request.free_carrier()) {
    synthesize_free_buffer(frames, request, start_phase, carrier);
  } else {
    synthesize_buffer(frames, request, start_phase);
  }
}

}  // namespace zarn
