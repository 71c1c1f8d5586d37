// The carrier-comparison models (triangle, sawtooth; natural, regular; N = 1
// to 99, overmodulated, square, randomly modulated), their three-level legs,
// and the angle patterns.
#include <algorithm>
#include <string>
#include <vector>

#include "bench.hpp"
#include "synth/angles.hpp"

namespace zarn {
namespace {

// A comparison mode through a rising fundamental: from 2 Hz to 60 Hz, or to
// where the carrier reaches 1500 Hz (N = 99: 15 Hz), m from `m_low` to `m_high` with it.
std::vector<SynthRequest> comparison_requests(PwmModel pwm, Sampling sampling, int pulses, double m_low,
                                              double m_high, FreeCarrier carrier = {}) {
  std::vector<SynthRequest> requests;
  // A free carrier has 0 pulses, and max() keeps that from dividing by zero: it gets 60 Hz. N = 27
  // stops at 55.6 Hz, N = 9 at the full 60.
  const double top = std::min(60.0, 1500.0 / std::max(pulses, 1));
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    // Midpoints again, 0.031 to 0.969, so the limits themselves are not reached: m from 0.1 to
    // 0.95 is sampled from 0.127 to 0.923.
    const double x = (i + 0.5) / kSpeedsPerMode;
    SynthRequest request{1, m_low + (m_high - m_low) * x, 1.0, 2 + (top - 2) * x, carrier};
    request.pwm = pwm;
    request.sampling = sampling;
    request.pulses = pulses;
    requests.push_back(request);
  }
  return requests;
}

// An angle pattern of k angles (2k + 1 pulses) through a rising fundamental, 2 to 60 Hz.
std::vector<SynthRequest> angle_requests(int k) {
  std::vector<SynthRequest> requests;
  for (int i = 0; i < kSpeedsPerMode; ++i) {
    const double x = (i + 0.5) / kSpeedsPerMode;
    // The modulation stays at 0.5 while the fundamental rises, as the angles below are the same in
    // each request.
    SynthRequest request{2 * k + 1, 0.5, 1.0, 2 + 58 * x};
    request.pwm = PwmModel::kAngles;
    request.pulses = 2 * k + 1;
    request.angle_count = k;
    // Evenly spaced, rising, and strictly between 0 and 85: k = 3 gives 21.25, 42.5 and 63.75. k
    // must not exceed what `angles` holds; the rows below go up to 32.
    for (int a = 0; a < k; ++a) request.angles[static_cast<std::size_t>(a)] = 85.0 * (a + 1) / (k + 1);
    requests.push_back(request);
  }
  return requests;
}

}  // namespace

// Each pairing of carrier shape and sampling gets eight rows: five pulse counts, overmodulated,
// square and random. The three-level schemes add five rows each, then come the angle patterns.
// Lambdas capture by copy because the loop variables are gone when the rows run.
void register_comparison_rows() {
  for (const PwmModel pwm : {PwmModel::kTriangle, PwmModel::kSawtooth}) {
    for (const Sampling sampling : {Sampling::kNatural, Sampling::kRegular}) {
      const std::string model = std::string(pwm == PwmModel::kTriangle ? "triangle" : "sawtooth") +
                                (sampling == Sampling::kNatural ? "/natural" : "/regular");
      for (const int pulses : {1, 3, 9, 27, 99}) {
        const std::string name = "comparison/" + model + "/N=" + std::to_string(pulses);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          bm_carried(state, comparison_requests(pwm, sampling, pulses, 0.1, 0.95), synthesize_comparison_buffer);
        })->Unit(benchmark::kMicrosecond);
      }
      const std::string over = "comparison/" + model + "/N=9, overmodulated (m 1 to 3)";
      benchmark::RegisterBenchmark(over.c_str(), [=](benchmark::State& state) {
        // With the midpoints m runs from 1.06 to 2.94, so each request is above 1.
        bm_carried(state, comparison_requests(pwm, sampling, 9, 1, 3), synthesize_comparison_buffer);
      })->Unit(benchmark::kMicrosecond);
      const std::string square = "comparison/" + model + "/N=9, square (m = 10)";
      benchmark::RegisterBenchmark(square.c_str(), [=](benchmark::State& state) {
        // Equal limits hold m at 10; only the fundamental changes between requests.
        bm_carried(state, comparison_requests(pwm, sampling, 9, 10, 10), synthesize_comparison_buffer);
      })->Unit(benchmark::kMicrosecond);
      const std::string random = "comparison/" + model + "/free 1000 Hz, random ±300 Hz every 10 ms";
      benchmark::RegisterBenchmark(random.c_str(), [=](benchmark::State& state) {
        // Zero pulses selects the free carrier. The 1000, 300 and 10 in the braces are repeated in
        // the row's name, so change both together.
        bm_carried(state, comparison_requests(pwm, sampling, 0, 0.1, 0.95, {1000, 0, 3, 300, 10}), synthesize_comparison_buffer);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  // Three-level legs: unipolar through the linear range, dipolar through its own (m up to 1/2), free and random.
  for (const ThreeLevel scheme : {ThreeLevel::kUnipolar, ThreeLevel::kDipolar}) {
    const bool unipolar = scheme == ThreeLevel::kUnipolar;
    const std::string model = std::string("comparison/three-level ") + (unipolar ? "unipolar" : "dipolar");
    // Builds the triangle, natural requests and then marks each as three-level with this scheme.
    // It holds `scheme` by copy, and the rows copy the lambda in turn.
    const auto three = [=](int pulses, double m_low, double m_high, FreeCarrier carrier) {
      std::vector<SynthRequest> requests =
          comparison_requests(PwmModel::kTriangle, Sampling::kNatural, pulses, m_low, m_high, carrier);
      for (SynthRequest& request : requests) {
        request.levels = 3;
        request.three_level = scheme;
      }
      return requests;
    };
    for (const int pulses : {1, 9, 27, 99}) {
      const std::string name = model + "/N=" + std::to_string(pulses);
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        // Dipolar stops at 0.45 to stay below its limit of 1/2; its highest sample is 0.05 + 0.4 *
        // 0.969 = 0.44, against 0.92 for unipolar.
        bm_carried(state, three(pulses, 0.05, unipolar ? 0.95 : 0.45, {}), synthesize_comparison_buffer);
      })->Unit(benchmark::kMicrosecond);
    }
    const std::string random = model + "/free 1000 Hz, random ±300 Hz every 10 ms";
    benchmark::RegisterBenchmark(random.c_str(), [=](benchmark::State& state) {
      bm_carried(state, three(0, 0.05, unipolar ? 0.95 : 0.45, {1000, 0, 3, 300, 10}), synthesize_comparison_buffer);
    })->Unit(benchmark::kMicrosecond);
  }
  for (const int k : {1, 3, 5, 32}) {
    // The pulse count in the name repeats angle_requests' 2k + 1: k = 5 is 11 pulses, k = 32 is
    // 65.
    const std::string name = "angles/k=" + std::to_string(k) + " (" + std::to_string(2 * k + 1) + " pulses)";
    benchmark::RegisterBenchmark(name.c_str(), [k](benchmark::State& state) {
      bm_carried(state, angle_requests(k), synthesize_angle_buffer);
    })->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace zarn
