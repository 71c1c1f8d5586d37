// Three-level (neutral-point-clamped) legs of the carrier-comparison models:
// the fast path against the reference tick after tick, and the legs and the
// line voltage as a scope and an analyser would show them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "synth/angles.hpp"
#include "synth/leg_levels.hpp"
#include "support/comparison_runs.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {
namespace {

using namespace test;  // link_levels, expect_a_cut_run_is_the_whole_run

using Buffer = std::array<StereoFrame, kFramesPerBuffer>;
constexpr double kPi = 3.141592653589793;

std::string describe(const SynthRequest& r, double phase) {
  return std::string(r.three_level == ThreeLevel::kUnipolar ? "unipolar " : "dipolar ") +
         (r.pwm == PwmModel::kTriangle ? "triangle" : "sawtooth") +
         (r.sampling == Sampling::kNatural ? " natural" : " regular") + " N=" + std::to_string(r.pulses) +
         " fc=" + std::to_string(r.carrier.hz) + " random=" + std::to_string(r.carrier.random_hz) +
         " m=" + std::to_string(r.modulation) + " f=" + std::to_string(r.fundamental_hz) +
         " phase=" + std::to_string(phase);
}

SynthRequest three_level(ThreeLevel scheme, PwmModel pwm, Sampling sampling, int pulses, double m, double f) {
  SynthRequest request{1, m, 1.0, f};
  request.pwm = pwm;
  request.sampling = sampling;
  request.pulses = pulses;
  request.levels = 3;
  request.three_level = scheme;
  return request;
}

// Changing requests tick after tick, both schemes, every carrier: the fast
// path's frames, levels and state are the reference's, from whatever state
// the tick before left (a two-level one now and then, as at a start).
TEST(ThreeLevelFastPath, GivesTheReferencesFramesLevelsAndStateTickAfterTick) {
  std::mt19937_64 random(27);
  std::uniform_real_distribution<double> unit(0, 1);
  const std::array<int, 5> pulses{1, 3, 9, 27, 2};
  CarrierState carried;
  double phase = 0.7;
  for (int i = 0; i < 800; ++i) {
    SynthRequest request{1, 0, (unit(random) * 2 - 1) * kMaxGain, 0};
    request.levels = 3;
    request.three_level = (i / 3) % 2 == 0 ? ThreeLevel::kUnipolar : ThreeLevel::kDipolar;
    request.pwm = i % 2 == 0 ? PwmModel::kTriangle : PwmModel::kSawtooth;
    request.sampling = (i / 2) % 2 == 0 ? Sampling::kNatural : Sampling::kRegular;
    const double shape = unit(random);
    request.modulation = shape < 0.6 ? unit(random) : shape < 0.9 ? 1 + 3 * unit(random) : 40 * unit(random);
    if ((i / 5) % 3 == 2) {
      request.carrier.hz = 50 + 5000 * unit(random) * unit(random);
      request.fundamental_hz = i % 7 == 0 ? 0 : 150 * unit(random);
      if (i % 3 == 0) request.carrier.dither = 0.4 * unit(random);
      if (i % 4 == 0) {
        request.carrier.random_hz = request.carrier.hz * 0.5 * unit(random);
        request.carrier.random_ms = 0.1 + 30 * unit(random);
        request.carrier.seed = random();
      }
    } else {
      request.pulses = pulses[static_cast<std::size_t>(i) % pulses.size()];
      request.fundamental_hz = std::min(0.05 + 100 * unit(random) * unit(random), 11000.0 / request.pulses);
    }
    Buffer expected;
    Buffer actual;
    actual.fill({0x5A5A, 0x5A5A});
    const CarrierState expected_state = synthesize_comparison_reference(expected, request, phase, carried);
    const CarrierState actual_state = synthesize_comparison_buffer(actual, request, phase, carried);
    for (std::size_t n = 0; n < expected.size(); ++n) {
      ASSERT_TRUE(expected[n] == actual[n]) << describe(request, phase) << " tick " << i << ": frame " << n;
    }
    ASSERT_EQ(actual_state, expected_state) << describe(request, phase) << " tick " << i;
    ASSERT_EQ(next_carrier(request, phase, carried), expected_state) << describe(request, phase) << " tick " << i;
    std::array<LegLevels, kFramesPerBuffer> reference_levels;
    std::array<LegLevels, kFramesPerBuffer> fast_levels;
    comparison_leg_levels(reference_levels, request, phase, carried);
    ASSERT_EQ(tick_leg_levels(fast_levels, request, phase, carried).carrier, expected_state);
    ASSERT_TRUE(fast_levels == reference_levels) << describe(request, phase) << " tick " << i;
    SynthRequest two_level = request;
    two_level.levels = 2;
    carried = i % 23 == 0 ? next_carrier(two_level, phase, expected_state) : expected_state;
    phase = next_phase(phase, request.fundamental_hz > 0 ? request.fundamental_hz : 1);
  }
}

// A free carrier at a fundamental at rest: the run cut anywhere is the same run.
TEST(ThreeLevelReference, ARunCutAnywhereIsTheSameRun) {
  for (const ThreeLevel scheme : {ThreeLevel::kUnipolar, ThreeLevel::kDipolar}) {
    SynthRequest request = three_level(scheme, PwmModel::kTriangle, Sampling::kNatural, 0, 0.3, 0);
    request.carrier = {1234.5, 0.2, 7, 300, 2.5};
    expect_a_cut_run_is_the_whole_run(request);
  }
}

// The values a signal holds for 5 frames or more (an edge's ramp lasts 4).
std::set<double> held_values(const std::vector<double>& signal) {
  std::set<double> held;
  for (std::size_t n = 4; n < signal.size(); ++n) {
    if (std::all_of(signal.begin() + static_cast<std::ptrdiff_t>(n - 4), signal.begin() + static_cast<std::ptrdiff_t>(n),
                    [&](double v) { return v == signal[n]; })) {
      held.insert(signal[n]);
    }
  }
  return held;
}

// A leg takes exactly 0, 1/2 and 1 of the link and the line voltage five
// levels; unipolar, the leg stays on its reference's side of 1/2; dipolar,
// it reaches both rails in every carrier period at a small m.
TEST(ThreeLevelPhysics, LegsTakeThreeLevelsAndTheLineFive) {
  // 49 Hz, 900 frames a cycle. N = 16: each leg's carrier its own (with 3
  // dividing N all three are one, and at a small m the legs swing together).
  for (const ThreeLevel scheme : {ThreeLevel::kUnipolar, ThreeLevel::kDipolar}) {
    const SynthRequest request = three_level(scheme, PwmModel::kTriangle, Sampling::kNatural, 16,
                                             scheme == ThreeLevel::kUnipolar ? 0.8 : 0.45, 49);
    const std::vector<LegLevels> levels = link_levels(request, 10);
    std::vector<double> u;
    std::vector<double> line;
    for (const LegLevels& l : levels) {
      u.push_back(l[0]);
      line.push_back(l[0] - l[1]);
    }
    EXPECT_EQ(held_values(u), (std::set<double>{0, 0.5, 1})) << describe(request, 0);
    EXPECT_EQ(held_values(line), (std::set<double>{-1, -0.5, 0, 0.5, 1})) << describe(request, 0);
    for (std::size_t n = 0; n < u.size(); ++n) {
      EXPECT_GE(u[n], 0);
      EXPECT_LE(u[n], 1);
    }
  }
  const std::vector<LegLevels> unipolar =
      link_levels(three_level(ThreeLevel::kUnipolar, PwmModel::kTriangle, Sampling::kNatural, 27, 0.8, 49), 4);
  for (std::size_t n = 0; n < unipolar.size(); ++n) {
    const double reference = std::sin(2 * kPi * 49.0 * static_cast<double>(n) / kSampleRate);
    if (reference > 0.1) {
      ASSERT_GE(unipolar[n][0], 0.5) << "frame " << n;
    } else if (reference < -0.1) {
      ASSERT_LE(unipolar[n][0], 0.5) << "frame " << n;
    }
  }
  // N = 27: 33.3 frames a carrier period.
  const std::vector<LegLevels> dipolar =
      link_levels(three_level(ThreeLevel::kDipolar, PwmModel::kTriangle, Sampling::kNatural, 27, 0.1, 49), 4);
  for (std::size_t from = 0; from + 34 <= dipolar.size(); from += 34) {
    double low = 1;
    double high = 0;
    for (std::size_t n = from; n < from + 34; ++n) {
      low = std::min(low, dipolar[n][0]);
      high = std::max(high, dipolar[n][0]);
    }
    ASSERT_EQ(low, 0) << "carrier period from frame " << from;
    ASSERT_EQ(high, 1) << "carrier period from frame " << from;
  }
}

double amplitude_at(const std::vector<double>& signal, double cycles_per_frame) {
  double re = 0;
  double im = 0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    re += signal[n] * std::cos(2 * kPi * cycles_per_frame * static_cast<double>(n));
    im += signal[n] * std::sin(2 * kPi * cycles_per_frame * static_cast<double>(n));
  }
  return 2 * std::hypot(re, im) / static_cast<double>(signal.size());
}

// In the linear range (m up to 1 unipolar, up to 1/2 dipolar: beyond it one
// of its carriers lies wholly below the crest) the line voltage's
// fundamental is √3·m/2 of the link, as a two-level leg's. (With a few
// pulses, N = 9, unipolar falls about 1 % short: each sub-leg's reference
// has a kink where it leaves its carrier, and its sidebands reach the fundamental.)
TEST(ThreeLevelPhysics, LineVoltageFundamentalInTheLinearRange) {
  struct Case {
    SynthRequest request;
    double expected;
  };
  const double root3 = std::sqrt(3.0);
  using enum ThreeLevel;
  const Case cases[] = {
      {three_level(kUnipolar, PwmModel::kTriangle, Sampling::kNatural, 27, 0.6, 49), root3 * 0.6 / 2},
      {three_level(kUnipolar, PwmModel::kTriangle, Sampling::kNatural, 21, 0.95, 49), root3 * 0.95 / 2},
      {three_level(kUnipolar, PwmModel::kTriangle, Sampling::kRegular, 27, 0.3, 49), root3 * 0.3 / 2},
      {three_level(kUnipolar, PwmModel::kSawtooth, Sampling::kNatural, 27, 0.6, 49), root3 * 0.6 / 2},
      {three_level(kDipolar, PwmModel::kTriangle, Sampling::kNatural, 27, 0.2, 49), root3 * 0.2 / 2},
      {three_level(kDipolar, PwmModel::kTriangle, Sampling::kNatural, 15, 0.45, 49), root3 * 0.45 / 2},
      {three_level(kDipolar, PwmModel::kTriangle, Sampling::kRegular, 27, 0.4, 49), root3 * 0.4 / 2},
      {three_level(kDipolar, PwmModel::kSawtooth, Sampling::kNatural, 27, 0.3, 49), root3 * 0.3 / 2},
  };
  for (const Case& c : cases) {
    const std::vector<LegLevels> levels = link_levels(c.request, 10);
    std::vector<double> line;
    for (std::size_t n = 2205; n < 2205 + 18000; ++n) line.push_back(levels[n][0] - levels[n][1]);
    EXPECT_NEAR(amplitude_at(line, 49.0 / kSampleRate), c.expected, 0.004) << describe(c.request, 0);
  }
}

// An angle pattern in a three-level drive: leg U between 1/2 and 1 through
// the first half-cycle, at 1 where the two-level pattern is high, and
// between 0 and 1/2 through the second, at 0 where it is low; the edges at
// the angles and their mirrors, as the two-level leg's.
TEST(ThreeLevelAngles, SwitchBetweenHalfTheLinkAndARail) {
  for (const int k : {2, 3}) {
    SynthRequest request{2 * k + 1, 0.5, 1.0, 4.41};  // 10000 frames a cycle
    request.pwm = PwmModel::kAngles;
    request.angle_count = k;
    request.angles = {20, 50, 70};
    std::vector<LegLevels> two(20000);
    std::vector<LegLevels> three(two.size());
    angle_leg_levels(two, request, 0, {});
    request.levels = 3;
    angle_leg_levels(three, request, 0, {});
    std::set<double> upper;
    std::set<double> lower;
    // Frames 0 to 4 of each half-cycle still carry the ramp of an edge at 0° or 180°.
    for (std::size_t n = 0; n < three.size(); ++n) {
      if (n % 5000 <= 4) continue;
      const bool first_half = n % 10000 < 5000;
      const double expected = first_half ? (two[n][0] == 5000 ? 5000 : 2500) : (two[n][0] == 0 ? 0 : 2500);
      // Off the ramps (4 frames after each edge) the level is the pattern's, mapped.
      if (two[n][0] == 0 || two[n][0] == 5000) {
        const bool settled = n >= 4 && std::all_of(three.begin() + static_cast<std::ptrdiff_t>(n - 4),
                                                   three.begin() + static_cast<std::ptrdiff_t>(n),
                                                   [&](const LegLevels& l) { return l[0] == three[n][0]; });
        if (settled) {
          EXPECT_EQ(three[n][0], expected) << "k " << k << " frame " << n;
        }
      }
      (first_half ? upper : lower).insert(three[n][0]);
    }
    EXPECT_EQ(*upper.begin(), 2500) << k;
    EXPECT_EQ(*upper.rbegin(), 5000) << k;
    EXPECT_EQ(*lower.begin(), 0) << k;
    EXPECT_EQ(*lower.rbegin(), 2500) << k;
  }
}

TEST(ThreeLevelRequest, RefusesLevelsOtherThanTwoAndThree) {
  for (const int levels : {0, 1, 4}) {
    SynthRequest request = three_level(ThreeLevel::kUnipolar, PwmModel::kTriangle, Sampling::kNatural, 9, 0.5, 40);
    request.levels = levels;
    EXPECT_THROW(check_comparison_request(request, 0), std::invalid_argument) << levels;
  }
}

}  // namespace
}  // namespace zarn
