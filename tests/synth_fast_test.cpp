// The fast kernels against the reference loop, sample for sample, on many
// requests inside and well beyond the drive's ranges and on whole runs.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "drive/drive_model.hpp"
#include "synth/monotone_search.hpp"
#include "synth/pulse_table.hpp"
#include "synth/synthesizer.hpp"
#include "support/builtin_drive.hpp"
#include "support/random_requests.hpp"

namespace zarn {
namespace {

using namespace test;  // the built-in's shorthands

using Buffer = std::array<StereoFrame, kFramesPerBuffer>;

std::string describe(const SynthRequest& r, double phase) {
  return "N=" + std::to_string(r.segments_per_cycle) + " m=" + std::to_string(r.modulation) +
         " gain=" + std::to_string(r.gain) + " f=" + std::to_string(r.fundamental_hz) + " P=" + std::to_string(phase);
}

// The first frame where two buffers differ, or -1.
int first_difference(const Buffer& a, const Buffer& b) {
  for (std::size_t n = 0; n < a.size(); ++n) {
    if (!(a[n] == b[n])) return static_cast<int>(n);
  }
  return -1;
}

class FastKernel : public testing::TestWithParam<SynthKernel> {
 protected:
  void SetUp() override {
    if (!synth_kernel_available(GetParam())) GTEST_SKIP() << "this processor cannot run the kernel";
  }

  // Synthesises with the reference and the kernel and expects the same frames and phase.
  void expect_same(const SynthRequest& request, double phase) {
    Buffer expected;
    Buffer actual;
    actual.fill({0x5A5A, 0x5A5A});
    const double expected_phase = synthesize_buffer_reference(expected, request, phase);
    const double actual_phase = synthesize_buffer_with(GetParam(), actual, request, phase);
    const int n = first_difference(expected, actual);
    ASSERT_EQ(n, -1) << describe(request, phase) << ": frame " << n << " is {" << actual[n].left << ", "
                     << actual[n].right << "}, reference {" << expected[n].left << ", " << expected[n].right << "}";
    ASSERT_EQ(std::bit_cast<std::uint64_t>(actual_phase), std::bit_cast<std::uint64_t>(expected_phase))
        << describe(request, phase);
  }
};

TEST_P(FastKernel, MatchesTheReferenceOnRandomRequests) {
  std::mt19937_64 rng(20261222);  // fixed: the same requests on every run
  std::vector<int> segment_counts;
  for (int n = 1; n <= 100; ++n) segment_counts.push_back(n);  // drive definitions allow up to 100
  for (int n : {97, 128, 1000, 65536}) segment_counts.push_back(n);
  std::uniform_real_distribution<double> gain(-kMaxGain, kMaxGain);
  for (const int n : segment_counts) {
    for (int i = 0; i < 6; ++i) {
      const SynthRequest request{n, random_modulation(rng), gain(rng), random_frequency(rng)};
      expect_same(request, random_start_phase(rng));
      if (HasFatalFailure()) return;
    }
  }
}

// Long chains of buffers, each starting where the last ended, for the
// drive's segment counts and others a definition may use: the frequency,
// modulation and gain of every buffer drawn afresh across and beyond the
// mode's range, so that runs, ramps and their checks fall at every place
// in a segment and a buffer.
TEST_P(FastKernel, MatchesTheReferenceOverChainsOfBuffers) {
  std::mt19937_64 rng(20261225);
  std::uniform_real_distribution<double> gain(-kMaxGain, kMaxGain);
  for (const RequestChain& chain : kRequestChains) {
    std::uniform_real_distribution<double> hz(chain.lowest_hz, chain.highest_hz);
    double phase = random_start_phase(rng);
    for (int buffer = 0; buffer < 150; ++buffer) {
      const SynthRequest request{chain.segments, random_modulation(rng), gain(rng), hz(rng)};
      expect_same(request, phase);
      if (HasFatalFailure()) return;
      phase = next_phase(phase, request.fundamental_hz);
    }
  }
}

// Values on the edges: the drive's own requests, the worked example, exact
// phases, the largest gain of either sign, round frequencies whose frames
// land on snap and ramp boundaries.
TEST_P(FastKernel, MatchesTheReferenceOnEdgeRequests) {
  const SynthRequest requests[] = {
      {6, 0.6, 1.0, 50.0},
      {54, 0.0, 1.0, 3.2335948237666376},
      {54, 0.0, -1.0954451150103324, 7.259174488208911},
      {30, 0.08230769230769231, 1.0, 21.1325},
      {2, 0.998, 1.0, 256.24},
      {2, kJustBelowOne, kMaxGain, 79},
      {2, kJustBelowOne, -kMaxGain, 79},
      {18, 0.5, 0.5, 20},
      {10, 0.25, -0.75, 5},
      {6, 0.9, 1.0, 44100.0 / 6},
      {1, 0.3, 1.0, 1},
      {54, 2.5, 1.0, 5},  // wider than the drive ever asks: legs on for whole segments
  };
  for (const SynthRequest& request : requests) {
    for (const double phase : {0.0, 0.02, 0.25, 0.5, 1.0 / 3, kJustBelowOne}) {
      expect_same(request, phase);
      if (HasFatalFailure()) return;
    }
  }
}

// The reference's own position of one leg at frame n: segment number (with
// the whole cycles) and the raw position x, before snapping.
struct LegPosition {
  double cycle;
  double segment;
  double x;
};

LegPosition leg_position(double leg_start, const SynthRequest& r, int n) {
  const double cycles = leg_start + r.fundamental_hz * (n * 2.2675736961451248e-05);
  const double y = std::fmod(cycles, 1.0) * r.segments_per_cycle;
  LegPosition at{std::floor(cycles), 0, 0};
  at.x = std::modf(y, &at.segment);
  return at;
}

double leg_start(double phase, int leg) {
  constexpr std::array<double, 3> kOffset{0, 1.0 / 3, 2.0 / 3};
  return phase + kOffset[static_cast<std::size_t>(leg)];
}

// The raw positions where the reference's decisions switch for a segment of
// duty t: the snap, on and off, and each anchor distance entering and leaving
// the ramp (before the centre, on, after the centre). Found with the
// reference's expressions, so each is the exact double where the decision flips.
std::vector<double> switching_positions(const SynthRequest& r, double t) {
  const double f = r.fundamental_hz;
  const double nd = r.segments_per_cycle;
  const double w = t * r.modulation;
  auto snapped = [f](double x) { return x / f < 0.0001 ? 0.0 : (x <= 0.002 ? 0.002 : x); };
  auto count = [f, nd](double a) { return ((a - 0.5) * 44100) / f / nd; };
  auto from_centre = [](double x) { return std::abs(x - 0.5) + std::abs(x - 0.5); };
  std::vector<double> xs{
      monotone::least_where([f](double x) { return !(x / f < 0.0001); }, 0.0001 * f),
      monotone::least_where([&](double x) { return x > 0.5 || from_centre(snapped(x)) <= w; }, 0.5 - w / 2),
      monotone::least_where([&](double x) { return x > 0.5 && from_centre(snapped(x)) > w; }, 0.5 + w / 2),
  };
  const std::array<double, 3> shifts{1, 0, 0};
  const std::array<double, 3> offsets{-t * 0.5, t * 0.5, -t * 0.5};
  for (std::size_t region = 0; region < shifts.size(); ++region) {
    auto distance = [&, region](double x) { return (snapped(x) + shifts[region]) + offsets[region]; };
    const double estimate = 0.5 - offsets[region] - shifts[region];
    xs.push_back(monotone::least_where([&](double x) { return count(distance(x)) > -1.0; }, estimate));
    xs.push_back(monotone::least_where([&](double x) { return !(count(distance(x)) < 16); }, estimate));
  }
  std::erase_if(xs, [](double x) { return !(x >= 0 && x < 1); });
  return xs;
}

// Start phases constructed so that one leg at one frame stands exactly on a
// position where the reference switches, and one double either side: each
// threshold of the snap, the pulse and the ramps, for every leg, at the
// buffer's first and last frames and in between.
TEST_P(FastKernel, MatchesTheReferenceWithFramesOnTheSwitchingPoints) {
  const SynthRequest requests[] = {
      {6, 0.6, 1.0, 50.0},        {54, 0.043726, 1.0, 5.43824}, {30, 0.0998798, -1.0, 25.6441},
      {18, 0.146034, 1.0, 37.49}, {10, 0.2, 0.75, 52.3},        {2, 0.674418, 1.0, 173.157},
      {2, 0.998, 1.0, 256.24},    {1, 0.3, 1.0, 1000},  // one segment a cycle: frame 0's x is the start phase itself
  };
  for (const SynthRequest& request : requests) {
    const PulseTable table = build_pulse_table(request.segments_per_cycle);
    for (int leg = 0; leg < 3; ++leg) {
      for (const int n : {0, 1, 1000, kFramesPerBuffer - 1}) {
        // A start phase that puts the leg at frame n just past a segment's start, so that
        // every position in the segment lies a little further on.
        const double nd = request.segments_per_cycle;
        const double base = std::fmod(1 - leg_position(leg_start(0, leg), request, n).x + 1e-9, 1.0) / nd;
        const LegPosition here = leg_position(leg_start(base, leg), request, n);
        const double t = table[static_cast<std::size_t>(here.segment)];
        for (const double x : switching_positions(request, t)) {
          // The least start phase from which the leg at frame n is at or past x in that segment.
          auto reached = [&](double phase) {
            const LegPosition at = leg_position(leg_start(phase, leg), request, n);
            if (at.cycle != here.cycle) return at.cycle > here.cycle;
            if (at.segment != here.segment) return at.segment > here.segment;
            return at.x >= x;
          };
          const double phase = monotone::least_where(reached, base + (x - here.x) / nd);
          for (const double p : {std::nextafter(phase, -1.0), phase, std::nextafter(phase, 2.0)}) {
            if (!(p >= 0 && p < 1)) continue;
            expect_same(request, p);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// A run through every mode and back, the lever moved at odd moments, through
// the same plan the live tick makes.
TEST_P(FastKernel, MatchesTheReferenceThroughAWholeRun) {
  struct Step {
    int lever;
    int ticks;
  };
  constexpr Step kRun[] = {{0, 5}, {-5, 300}, {-1, 40}, {0, 30}, {-3, 25}, {4, 60}, {6, 260}, {-2, 20}};
  DriveState reference;
  DriveState fast;
  int tick = 0;
  for (const Step& step : kRun) {
    for (int i = 0; i < step.ticks; ++i, ++tick) {
      const DriveTick plan = plan_drive_tick(reference.speed, step.lever);
      Buffer expected;
      Buffer actual;
      reference.phase = synthesize_buffer_reference(expected, plan.request, reference.phase);
      fast.phase = synthesize_buffer_with(GetParam(), actual, plan.request, fast.phase);
      reference.speed = plan.next_speed;
      ASSERT_EQ(first_difference(expected, actual), -1) << "tick " << tick << ": " << describe(plan.request, 0);
      ASSERT_EQ(fast.phase, reference.phase) << "tick " << tick;
    }
  }
}

// The thresholds the kernels compare against must sit exactly where the
// reference's comparison switches: true there, false one double below.
TEST(MonotoneSearch, FindsTheExactDoubleWhereAComparisonSwitches) {
  struct Case {
    const char* what;
    bool (*holds)(double);
    double estimate;
  };
  const Case cases[] = {
      {"x / 5 >= 0.0001", [](double x) { return !(x / 5 < 0.0001); }, 0.0005},
      {"x / 3 >= 0.1, far estimate", [](double x) { return !(x / 3 < 0.1); }, 1e300},
      {"count > -1", [](double a) { return ((a - 0.5) * 44100) / 21.1325 / 30 > -1.0; }, 0.49},
      {"count >= 16", [](double a) { return !(((a - 0.5) * 44100) / 256.24 / 2 < 16); }, -7},
      {"from -0", [](double v) { return v >= 0; }, 1},
  };
  for (const Case& c : cases) {
    const double t = monotone::least_where(c.holds, c.estimate);
    EXPECT_TRUE(c.holds(t)) << c.what;
    EXPECT_FALSE(c.holds(std::nextafter(t, -monotone::kInfinity))) << c.what;
  }
  EXPECT_EQ(monotone::least_where([](double) { return true; }, 3), -monotone::kInfinity);
  EXPECT_EQ(monotone::least_where([](double) { return false; }, 3), monotone::kInfinity);
}

TEST(SynthKernels, PortableAlwaysRunsAndTheDefaultMatchesTheReference) {
  EXPECT_TRUE(synth_kernel_available(SynthKernel::kPortable));
  Buffer expected;
  Buffer actual;
  const SynthRequest request{30, 0.1, 1.0, 25};
  const double expected_phase = synthesize_buffer_reference(expected, request, 0.7);
  EXPECT_EQ(synthesize_buffer(actual, request, 0.7), expected_phase);
  EXPECT_EQ(first_difference(expected, actual), -1);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The build adds the AVX2 kernel on x86-64; a processor with AVX2 must get it,
// or its tests above would only be skipped.
TEST(SynthKernels, AnX86ProcessorWithAvx2RunsTheAvx2Kernel) {
  __builtin_cpu_init();
  EXPECT_EQ(synth_kernel_available(SynthKernel::kAvx2), __builtin_cpu_supports("avx2") != 0);
}
#endif

TEST_P(FastKernel, RejectsWhatTheReferenceRejects) {
  Buffer frames;
  frames.fill({7, 7});
  EXPECT_THROW(synthesize_buffer_with(GetParam(), frames, {0, 0.5, 1.0, 5}, 0), std::invalid_argument);
  EXPECT_THROW(synthesize_buffer_with(GetParam(), frames, {6, 0.5, 1.0, 5}, 1.0), std::invalid_argument);
  EXPECT_THROW(synthesize_buffer_with(GetParam(), frames, {6, 0.5, 2.5, 5}, 0), std::invalid_argument);
  EXPECT_EQ(frames[0], (StereoFrame{7, 7}));
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastKernel, testing::Values(SynthKernel::kPortable, SynthKernel::kAvx2),
                         [](const testing::TestParamInfo<SynthKernel>& info) {
                           return info.param == SynthKernel::kAvx2 ? std::string("Avx2") : std::string("Portable");
                         });

}  // namespace
}  // namespace zarn
