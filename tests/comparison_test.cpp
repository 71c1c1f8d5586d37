// The carrier-comparison models (triangle and sawtooth carriers): the fast
// path against the reference loop tick after tick, and the sound measured as
// an engineer of drives would: pulses counted from the legs, the line
// voltage's fundamental, the carrier's line and its cancellation, the alias
// floor of band-limited edges, random modulation's spread.
#include <gtest/gtest.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/comparison_runs.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {
namespace {

using namespace test;  // link_levels, expect_a_cut_run_is_the_whole_run

using Buffer = std::array<StereoFrame, kFramesPerBuffer>;
constexpr double kPi = 3.141592653589793;

std::string describe(const SynthRequest& r, double phase) {
  return std::string(r.pwm == PwmModel::kTriangle ? "triangle" : "sawtooth") +
         (r.sampling == Sampling::kNatural ? " natural" : " regular") + " N=" + std::to_string(r.pulses) +
         " fc=" + std::to_string(r.carrier.hz) + " dither=" + std::to_string(r.carrier.dither) +
         " random=" + std::to_string(r.carrier.random_hz) + "/" + std::to_string(r.carrier.random_ms) +
         " m=" + std::to_string(r.modulation) + " f=" + std::to_string(r.fundamental_hz) +
         " phase=" + std::to_string(phase);
}

SynthRequest locked(PwmModel pwm, Sampling sampling, int pulses, double m, double f, double gain = 1.0) {
  SynthRequest request{1, m, gain, f};
  request.pwm = pwm;
  request.sampling = sampling;
  request.pulses = pulses;
  return request;
}

// A chain of ticks whose requests change from one to the next, as a drive's
// do, in every model: the fast path gives the reference's frames and state
// from the state either carried, and next_carrier the same state.
TEST(ComparisonFastPath, GivesTheReferencesFramesAndStateTickAfterTick) {
  std::mt19937_64 random(26);
  std::uniform_real_distribution<double> unit(0, 1);
  const std::array<int, 6> pulses{1, 3, 9, 27, 99, 2};
  CarrierState carried;
  double phase = 0.3;
  for (int i = 0; i < 1500; ++i) {
    SynthRequest request{1, 0, (unit(random) * 2 - 1) * kMaxGain, 0};
    request.pwm = i % 2 == 0 ? PwmModel::kTriangle : PwmModel::kSawtooth;
    request.sampling = (i / 2) % 2 == 0 ? Sampling::kNatural : Sampling::kRegular;
    // Linear, overmodulated, deep into the square wave, and 0.
    const double shape = unit(random);
    request.modulation = shape < 0.5 ? unit(random) : shape < 0.8 ? 1 + 3 * unit(random) : shape < 0.95 ? 50 * unit(random) : 0;
    if ((i / 4) % 3 == 2) {
      request.carrier.hz = 50 + 5000 * unit(random) * unit(random);
      request.fundamental_hz = i % 7 == 0 ? 0 : 150 * unit(random);
      if (i % 3 == 0) request.carrier.dither = 0.4 * unit(random);
      if (i % 5 != 0) {
        request.carrier.random_hz = request.carrier.hz * 0.5 * unit(random);
        request.carrier.random_ms = 0.1 + 30 * unit(random);
        request.carrier.seed = random();
      }
    } else {
      request.pulses = pulses[static_cast<std::size_t>(i) % pulses.size()];
      request.fundamental_hz = 0.05 + 100 * unit(random) * unit(random);
      // Now and then a carrier near 11025 Hz, a peak every two frames.
      request.fundamental_hz = i % 23 == 0 ? 11024.0 / request.pulses
                                           : std::min(request.fundamental_hz, 11000.0 / request.pulses);
    }
    Buffer expected;
    Buffer actual;
    actual.fill({0x5A5A, 0x5A5A});
    const CarrierState expected_state = synthesize_comparison_reference(expected, request, phase, carried);
    const CarrierState actual_state = synthesize_comparison_buffer(actual, request, phase, carried);
    for (std::size_t n = 0; n < expected.size(); ++n) {
      ASSERT_TRUE(expected[n] == actual[n]) << describe(request, phase) << " tick " << i << ": frame " << n
                                            << " is {" << actual[n].left << ", " << actual[n].right
                                            << "}, reference {" << expected[n].left << ", " << expected[n].right
                                            << "}";
    }
    ASSERT_EQ(actual_state, expected_state) << describe(request, phase) << " tick " << i;
    ASSERT_EQ(next_carrier(request, phase, carried), expected_state) << describe(request, phase) << " tick " << i;
    // Now and then a segments buffer comes between, or a drive starts afresh.
    carried = i % 17 == 0 ? CarrierState{} : i % 19 == 0 ? next_carrier(SynthRequest{6, 0.5, 1, 40}, phase, expected_state)
                                                         : expected_state;
    phase = next_phase(phase, request.fundamental_hz > 0 ? request.fundamental_hz : 1);
  }
}

// With the fundamental at rest a run's time is all in the carrier's units,
// so a run cut anywhere (mid-ramp, mid-period, mid-jump) is the same run.
TEST(ComparisonReference, ARunCutAnywhereIsTheSameRun) {
  for (const PwmModel pwm : {PwmModel::kTriangle, PwmModel::kSawtooth}) {
    SynthRequest request{1, 0.7, 1.0, 0};
    request.pwm = pwm;
    request.carrier = {1234.5, 0.2, 7, 300, 2.5};
    expect_a_cut_run_is_the_whole_run(request);
  }
}

// Rising edges of a leg (its level crossing half the link upward) over a
// whole number of cycles, by the cycles.
double pulses_per_cycle(const std::vector<LegLevels>& levels, std::size_t leg, std::size_t from, std::size_t frames,
                        double cycles) {
  int rises = 0;
  for (std::size_t n = from + 1; n < from + frames; ++n) {
    if (levels[n - 1][leg] < 0.5 && levels[n][leg] >= 0.5) ++rises;
  }
  return rises / cycles;
}

TEST(ComparisonPhysics, PulsesPerCycleCountedFromTheLegs) {
  struct Case {
    PwmModel pwm;
    Sampling sampling;
    int pulses;
    double m;
    double expected;  // pulses a cycle
  };
  // 49 Hz: 900 frames a cycle; 20 cycles counted after the first tick.
  const Case cases[] = {
      {PwmModel::kTriangle, Sampling::kNatural, 9, 0.8, 9},   {PwmModel::kTriangle, Sampling::kRegular, 9, 0.8, 9},
      {PwmModel::kSawtooth, Sampling::kNatural, 9, 0.8, 9},   {PwmModel::kSawtooth, Sampling::kRegular, 27, 0.5, 27},
      {PwmModel::kTriangle, Sampling::kNatural, 27, 0.9, 27}, {PwmModel::kTriangle, Sampling::kNatural, 4, 0.5, 4},
      // Overmodulated: the pulses by the crests merge, and a large m leaves one.
      {PwmModel::kTriangle, Sampling::kNatural, 9, 1.5, 5},   {PwmModel::kTriangle, Sampling::kNatural, 9, 1e4, 1},
      {PwmModel::kTriangle, Sampling::kRegular, 15, 1e4, 1},  {PwmModel::kTriangle, Sampling::kNatural, 1, 0.3, 1},
  };
  for (const Case& c : cases) {
    const std::vector<LegLevels> levels = link_levels(locked(c.pwm, c.sampling, c.pulses, c.m, 49), 10);
    for (std::size_t leg = 0; leg < 3; ++leg) {
      EXPECT_EQ(pulses_per_cycle(levels, leg, 2205, 18000, 20), c.expected)
          << describe(locked(c.pwm, c.sampling, c.pulses, c.m, 49), 0) << " leg " << leg;
    }
  }
}

// The amplitude of one frequency in a signal of whole cycles of it.
double amplitude_at(const std::vector<double>& signal, double cycles_per_frame) {
  double re = 0;
  double im = 0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    re += signal[n] * std::cos(2 * kPi * cycles_per_frame * static_cast<double>(n));
    im += signal[n] * std::sin(2 * kPi * cycles_per_frame * static_cast<double>(n));
  }
  return 2 * std::hypot(re, im) / static_cast<double>(signal.size());
}

std::vector<double> difference(const std::vector<LegLevels>& levels, std::size_t a, std::size_t b, std::size_t from,
                               std::size_t frames) {
  std::vector<double> out;
  for (std::size_t n = from; n < from + frames; ++n) out.push_back(levels[n][a] - levels[n][b]);
  return out;
}

std::vector<double> leg(const std::vector<LegLevels>& levels, std::size_t which, std::size_t from, std::size_t frames) {
  std::vector<double> out;
  for (std::size_t n = from; n < from + frames; ++n) out.push_back(levels[n][which]);
  return out;
}

// In the linear range the line voltage's fundamental is √3·m/2 of the DC
// link; the square wave's is 2√3/π, whatever the carrier.
TEST(ComparisonPhysics, LineVoltageFundamental) {
  struct Case {
    SynthRequest request;
    double expected;
    double tolerance;
  };
  const double root3 = std::sqrt(3.0);
  const Case cases[] = {
      {locked(PwmModel::kTriangle, Sampling::kNatural, 27, 0.6, 49), root3 * 0.6 / 2, 0.002},
      {locked(PwmModel::kTriangle, Sampling::kNatural, 9, 0.9, 49), root3 * 0.9 / 2, 0.002},
      {locked(PwmModel::kTriangle, Sampling::kRegular, 27, 0.6, 49), root3 * 0.6 / 2, 0.004},
      {locked(PwmModel::kSawtooth, Sampling::kNatural, 27, 0.6, 49), root3 * 0.6 / 2, 0.004},
      {locked(PwmModel::kTriangle, Sampling::kNatural, 1, 1e4, 49), 2 * root3 / kPi, 0.002},
      {locked(PwmModel::kSawtooth, Sampling::kNatural, 3, 1e4, 49), 2 * root3 / kPi, 0.002},
      {locked(PwmModel::kTriangle, Sampling::kNatural, 9, 1e5, 49), 2 * root3 / kPi, 0.002},
  };
  for (const Case& c : cases) {
    const std::vector<LegLevels> levels = link_levels(c.request, 10);
    const double found = amplitude_at(difference(levels, 0, 1, 2205, 18000), 49.0 / kSampleRate);
    EXPECT_NEAR(found, c.expected, c.tolerance) << describe(c.request, 0);
  }
}

// The carrier's line at N × f is in each leg; each leg's carrier is locked
// to its own reference, so when 3 divides N the line is the same in all
// three and cancels in the line voltage, and otherwise it stays.
TEST(ComparisonPhysics, CarrierLineInALegAndItsCancellationInTheLine) {
  for (const int n : {9, 15, 8}) {
    const SynthRequest request = locked(PwmModel::kTriangle, Sampling::kNatural, n, 0.6, 49);
    const std::vector<LegLevels> levels = link_levels(request, 10);
    const double carrier = n * 49.0 / kSampleRate;
    const double in_leg = amplitude_at(leg(levels, 0, 2205, 18000), carrier);
    const double in_line = amplitude_at(difference(levels, 0, 1, 2205, 18000), carrier);
    EXPECT_GT(in_leg, 0.2) << "N = " << n;
    if (n % 3 == 0) {
      EXPECT_LT(in_line, in_leg * 1e-3) << "N = " << n;
    } else {
      EXPECT_GT(in_line, in_leg) << "N = " << n;
    }
  }
}

// The loudest component of the sound below 16 kHz at a frequency that is no
// harmonic of the fundamental, in dB under the fundamental, over 1 s (250
// whole cycles of 250 Hz; every component lies on a multiple of 50 Hz).
double alias_floor_db(const std::vector<double>& samples) {
  const int size = static_cast<int>(samples.size());
  kiss_fftr_cfg config = kiss_fftr_alloc(size, 0, nullptr, nullptr);
  std::vector<kiss_fft_scalar> in(samples.begin(), samples.end());
  std::vector<kiss_fft_cpx> bins(samples.size() / 2 + 1);
  kiss_fftr(config, in.data(), bins.data());
  kiss_fftr_free(config);
  const auto magnitude = [&](std::size_t hz) { return std::hypot(double{bins[hz].r}, double{bins[hz].i}); };
  double worst = 0;
  for (std::size_t hz = 50; hz < 16000; hz += 50) {
    if (hz % 250 != 0) worst = std::max(worst, magnitude(hz));
  }
  return 20 * std::log10(worst / magnitude(250));
}

// A 250 Hz square wave (triangle, 1 pulse, m = 10) with band-limited edges
// keeps every alias 60 dB under its fundamental; the same edges as steps
// (each leg's level rounded to 0 or the link) do not.
TEST(ComparisonPhysics, BandLimitedEdgesKeepAliasesSixtyDecibelsDown) {
  const SynthRequest request = locked(PwmModel::kTriangle, Sampling::kNatural, 1, 10, 250);
  std::vector<double> sound;
  std::vector<double> stepped;
  CarrierState state;
  double phase = 0;
  std::array<LegLevels, kFramesPerBuffer> levels;
  Buffer frames;
  for (int t = 0; t < 21; ++t) {
    comparison_link_levels(levels, request, phase, state);
    state = synthesize_comparison_buffer(frames, request, phase, state);
    phase = next_phase(phase, request.fundamental_hz);
    if (t == 0) continue;  // the first tick starts from nothing
    for (std::size_t n = 0; n < frames.size(); ++n) {
      sound.push_back(frames[n].left);
      const auto step = [&](std::size_t l) { return levels[n][l] >= 0.5 ? 5000.0 : 0.0; };
      stepped.push_back(((step(1) + step(0) * 1.5) + step(2) * 0.5));
    }
  }
  EXPECT_LT(alias_floor_db(sound), -60);
  EXPECT_GT(alias_floor_db(stepped), -50);
}

// A randomly modulated free carrier at rest: the pulses' spacing gives the
// carrier's frequency period by period, every one within hz ± random_hz,
// spread over the range and changing about every random_ms; a seed gives
// the same run every time, another seed another.
TEST(ComparisonPhysics, RandomModulationStaysWithinItsRangeAndRepeatsBySeed) {
  SynthRequest request{1, 0.5, 1.0, 0};
  request.pwm = PwmModel::kSawtooth;
  request.carrier = {1000, 0, 5, 300, 20};
  const auto rises = [](const SynthRequest& r) {
    std::vector<LegLevels> levels;
    CarrierState state;
    std::array<LegLevels, kFramesPerBuffer> buffer;
    for (int t = 0; t < 40; ++t) {
      state = comparison_link_levels(buffer, r, 0, state);
      levels.insert(levels.end(), buffer.begin(), buffer.end());
    }
    std::vector<std::size_t> at;
    for (std::size_t n = 1; n < levels.size(); ++n) {
      if (levels[n - 1][0] < 0.5 && levels[n][0] >= 0.5) at.push_back(n);
    }
    return at;
  };
  const std::vector<std::size_t> at = rises(request);
  double lowest = 1e9;
  double highest = 0;
  int changes = 0;
  for (std::size_t i = 2; i < at.size(); ++i) {
    const double hz = kSampleRate / static_cast<double>(at[i] - at[i - 1]);
    lowest = std::min(lowest, hz);
    highest = std::max(highest, hz);
    if (std::abs(static_cast<double>(at[i] - at[i - 1]) - static_cast<double>(at[i - 1] - at[i - 2])) > 1) ++changes;
  }
  // Spacings are whole frames: a frame's worth of slack at the ends of 700 to 1300 Hz.
  EXPECT_GT(lowest, 700 * 0.97);
  EXPECT_LT(highest, 1300 * 1.03);
  EXPECT_LT(lowest, 760);
  EXPECT_GT(highest, 1240);
  // 2 s at a jump every 20 ms: about 100 jumps, each a new frequency (most
  // farther than a frame's spacing from the last).
  EXPECT_GT(changes, 60);
  EXPECT_LT(changes, 110);
  EXPECT_EQ(rises(request), at);
  request.carrier.seed = 6;
  EXPECT_NE(rises(request), at);
}

TEST(ComparisonRequest, RefusesWhatItCannotRender) {
  struct Case {
    const char* what;
    SynthRequest request;
  };
  const auto with = [](auto change) {
    SynthRequest request = locked(PwmModel::kTriangle, Sampling::kNatural, 9, 0.8, 40);
    change(request);
    return request;
  };
  const auto free = [](auto change) {
    SynthRequest request = locked(PwmModel::kSawtooth, Sampling::kRegular, 0, 0.8, 40);
    request.carrier = {1000, 0.1, 1, 200, 5};
    change(request);
    return request;
  };
  const Case cases[] = {
      {"segments", with([](SynthRequest& r) { r.pwm = PwmModel::kSegments; })},
      {"no pulses", with([](SynthRequest& r) { r.pulses = 0; })},
      {"carrier at 11025 Hz", with([](SynthRequest& r) { r.fundamental_hz = 1225; })},
      {"fundamental at 11025 Hz, free", free([](SynthRequest& r) { r.fundamental_hz = 11025; })},
      {"fundamental 0, locked", with([](SynthRequest& r) { r.fundamental_hz = 0; })},
      {"negative modulation", with([](SynthRequest& r) { r.modulation = -0.1; })},
      {"infinite modulation", with([](SynthRequest& r) { r.modulation = INFINITY; })},
      {"gain", with([](SynthRequest& r) { r.gain = 2.2; })},
      {"random beyond 0 Hz", free([](SynthRequest& r) { r.carrier.random_hz = 1000; })},
      {"random beyond 11025 Hz", free([](SynthRequest& r) { r.carrier.hz = 10900; })},
      {"random interval 0", free([](SynthRequest& r) { r.carrier.random_ms = 0; })},
      {"random negative", free([](SynthRequest& r) { r.carrier.random_hz = -1; })},
      {"free dither", free([](SynthRequest& r) { r.carrier.dither = 0.5; })},
  };
  Buffer frames;
  for (const Case& c : cases) {
    EXPECT_THROW(synthesize_comparison_buffer(frames, c.request, 0, {}), std::invalid_argument) << c.what;
    if (c.request.pwm != PwmModel::kSegments) {
      EXPECT_THROW(synthesize_tick(frames, c.request, 0, {}), std::invalid_argument) << c.what;
    }
  }
  EXPECT_THROW(synthesize_comparison_buffer(frames, with([](SynthRequest&) {}), 1.0, {}), std::invalid_argument);
  EXPECT_NO_THROW(synthesize_comparison_buffer(frames, free([](SynthRequest&) {}), 0, {}));
}

}  // namespace
}  // namespace zarn
