/*
 * Pins down synthesize_buffer by its output: exact samples at chosen frames, the phase it returns,
 * silence, sign symmetry, peak level and the requests it refuses. The start phase, in cycles from
 * 0 up to but not including 1, is what one call hands to the next; segments, modulation, gain and
 * frequency come in the request. A buffer lasts 0.05 s, so a frequency of f Hz advances the phase
 * by f / 20 cycles, and the expected phases follow from that. Comparisons are exact, so a change
 * in rounding or truncation shows up here.
 */
#include "synth/synthesizer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zarn {
namespace {

using Buffer = std::array<StereoFrame, kFramesPerBuffer>;

// Expected samples at frame n of the buffer; frames not listed in the table go unchecked.
struct WorkedFrame {
  int n;
  int left;
  int right;
};

// Three legs in segments 0, 2 and 4 of six, then 1, 3 and 5 from frame 130:
// rises that start mid-ramp or skip it, fall ramps that begin at the
// unmodulated pulse's edge, and a ramp running on into the next segment.
TEST(Synthesizer, WorkedExampleFrameByFrame) {
  // Phase 0.02 times 6 segments starts each leg at 0.12 of its segment, and 50 Hz * 6 / 44100
  // moves it 1/147 per frame. The segment therefore ends after 0.88 * 147 = 129.36 frames, which
  // makes 130 the first frame in the next one.
  constexpr WorkedFrame kFrames[] = {
      {0, 0, 0},          {16, 5000, 5000},   {34, 7250, 11750},  {35, 7375, 12125},  {36, 7500, 12500},
      {53, 8625, 12875},  {56, 9750, 13250},  {59, 12000, 14000}, {60, 7500, 12500},  {61, 7500, 12500},
      {62, 15000, 15000}, {64, 14625, 14875}, {77, 8250, 12750},  {78, 5375, 5125},   {79, 5000, 5000},
      {92, 7500, 12500},  {96, 7125, 11375},  {97, 2000, 6000},   {108, 125, 375},    {109, 0, 0},
      {123, 5000, 5000},  {125, 4750, 4750},  {130, 3500, 3500},  {139, 250, 250},    {140, 0, 0},
  };
  Buffer frames;
  const double next = synthesize_buffer(frames, {6, 0.6, 1.0, 50.0}, 0.02);
  for (const WorkedFrame& expected : kFrames) {
    EXPECT_EQ(frames[expected.n].left, expected.left) << "frame " << expected.n;
    EXPECT_EQ(frames[expected.n].right, expected.right) << "frame " << expected.n;
  }
  // 50 Hz over 0.05 s is 2.5 cycles: 0.02 + 2.5 = 2.52, and the whole cycles are dropped.
  EXPECT_EQ(next, 0.52);
}

struct PhaseCase {
  double start;
  double hz;
  double expected;
};

TEST(Synthesizer, ReturnsThePhaseWhereTheNextBufferStarts) {
  constexpr PhaseCase kCases[] = {
      {0.02, 50, 0.52},
      {0.9, 4, 0.10000000000000009},  // 1.1 - 1, each rounded
      {0, 7.259174488208911, 0.3629587244104456},
      {0.25, 20, 0.25},  // exactly one cycle per buffer
  };
  for (const PhaseCase& c : kCases) {
    Buffer frames;
    const double next = synthesize_buffer(frames, {54, 0.3, 1.0, c.hz}, c.start);
    EXPECT_EQ(next, c.expected) << c.start << " at " << c.hz << " Hz";
    // next_phase must agree to the last bit, since it gives the next start without synthesising a
    // frame.
    EXPECT_EQ(next, next_phase(c.start, c.hz));
  }
}

TEST(Synthesizer, WholeCyclesPerBufferRepeatTheSameBuffer) {
  // 20 Hz is one cycle per buffer, and 0.25 + 1 is exact in a double, so the second call starts
  // from the very same phase.
  const SynthRequest request{10, 0.4, 0.8, 20};
  Buffer first;
  Buffer second;
  const double phase = synthesize_buffer(first, request, 0.25);
  synthesize_buffer(second, request, phase);
  EXPECT_EQ(first, second);
}

TEST(Synthesizer, ZeroGainOrZeroModulationIsSilent) {
  const Buffer silence{};
  for (const SynthRequest& request : {SynthRequest{6, 0.6, 0.0, 50}, SynthRequest{54, 0.0, 1.0, 3.2335948237666376},
                                     SynthRequest{2, 0.0, -1.0954451150103324, 80}}) {
    Buffer frames;
    // Non-zero filler makes the test fail if silent frames are skipped rather than written as
    // zeros.
    frames.fill({1, 1});
    synthesize_buffer(frames, request, 0.3);
    EXPECT_EQ(frames, silence) << "N = " << request.segments_per_cycle;
  }
}

TEST(Synthesizer, NegatedGainNegatesEverySample) {
  for (const int n : {2, 6, 10, 18, 30, 54}) {
    Buffer positive;
    Buffer negative;
    synthesize_buffer(positive, {n, 0.7, 0.7745966692414834, 33.3}, 0.61);
    synthesize_buffer(negative, {n, 0.7, -0.7745966692414834, 33.3}, 0.61);
    // Counts non-zero left samples, because two silent buffers would also pass the negation
    // checks.
    int loud = 0;
    for (std::size_t i = 0; i < positive.size(); ++i) {
      ASSERT_EQ(negative[i].left, -positive[i].left) << "N = " << n << ", frame " << i;
      ASSERT_EQ(negative[i].right, -positive[i].right) << "N = " << n << ", frame " << i;
      loud += positive[i].left != 0;
    }
    EXPECT_GT(loud, 0) << "N = " << n;
  }
}

TEST(Synthesizer, AllLegsOnAtFullBrakeGainIsTheLoudestSample) {
  // With six segments the legs share one position; near the centre all three
  // pulses are on, and at 0.5 Hz their rise counts are long past the ramp.
  Buffer frames;
  // The position runs from 0.075 * 6 = 0.45 to 0.6 of a segment, across the centre at 0.5. The
  // peak is 15000 * -1.09544... = -16431.67..., cut towards zero to -16431.
  synthesize_buffer(frames, {6, 0.999, -1.0954451150103324, 0.5}, 0.075);
  int lowest = 0;
  for (const StereoFrame& frame : frames) lowest = std::min<int>(lowest, frame.left);
  EXPECT_EQ(lowest, -16431);
}

// Also holds the accepted requests of the limits test; what labels a failure.
struct BadRequest {
  const char* what;
  SynthRequest request;
  double phase;
};

TEST(Synthesizer, RejectsRequestsItCannotRenderBeforeWritingAnyFrame) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A gain of 2.2 would peak at 2.2 * 15000 = 33000, past the 16-bit maximum of 32767.
  const BadRequest kCases[] = {
      {"no segments", {0, 0.5, 1, 50}, 0},
      {"negative segments", {-6, 0.5, 1, 50}, 0},
      {"zero frequency", {6, 0.5, 1, 0}, 0},
      {"negative frequency", {6, 0.5, 1, -50}, 0},
      {"infinite frequency", {6, 0.5, 1, kInf}, 0},
      {"NaN frequency", {6, 0.5, 1, kNaN}, 0},
      {"negative phase", {6, 0.5, 1, 50}, -0.01},
      {"phase of one", {6, 0.5, 1, 50}, 1.0},
      {"NaN phase", {6, 0.5, 1, 50}, kNaN},
      {"negative modulation", {6, -0.1, 1, 50}, 0},
      {"NaN modulation", {6, kNaN, 1, 50}, 0},
      {"infinite modulation", {6, kInf, 1, 50}, 0},
      {"gain too loud", {6, 0.5, 2.2, 50}, 0},
      {"negative gain too loud", {6, 0.5, -2.2, 50}, 0},
      {"NaN gain", {6, 0.5, kNaN, 50}, 0},
  };
  for (const BadRequest& c : kCases) {
    Buffer frames;
    // Recognisable filler, compared after the throw, shows that checking comes before the first
    // write.
    frames.fill({7, -7});
    const Buffer before = frames;
    EXPECT_THROW(synthesize_buffer(frames, c.request, c.phase), std::invalid_argument) << c.what;
    EXPECT_EQ(frames, before) << c.what;
  }
}

TEST(Synthesizer, AcceptsEveryRequestInsideTheLimitsWithoutLeavingTheTable) {
  // Far outside what the drive asks for, but well defined: the sanitizers watch the indexing and conversions.
  const BadRequest kCases[] = {
      {"one segment", {1, 0.9, 1, 50}, 0.999999},
      {"many segments", {500, 0.9, 1, 2000}, 0.5},
      {"tiny frequency", {6, 0.5, 1, 1e-300}, 0.3},
      {"huge frequency", {6, 0.5, 1, 1e300}, 0.3},
      {"full modulation and beyond", {6, 3.0, 1, 50}, 0.0},
      {"loudest gain", {6, 0.999, 32767.0 / 15000, 0.5}, 0.075},
      {"phase just below one", {54, 0.5, 1, 7.259174488208911}, std::nextafter(1.0, 0.0)},
  };
  for (const BadRequest& c : kCases) {
    Buffer frames;
    const double next = synthesize_buffer(frames, c.request, c.phase);
    // The result has to be a valid start for the following call, which refuses a phase of 1.
    EXPECT_GE(next, 0.0) << c.what;
    EXPECT_LT(next, 1.0) << c.what;
  }
  Buffer loudest;
  // The largest gain, 32767 / 15000, must reach full scale exactly, neither wrapping nor falling
  // one short.
  synthesize_buffer(loudest, {6, 0.999, 32767.0 / 15000, 0.5}, 0.075);
  int highest = 0;
  for (const StereoFrame& frame : loudest) highest = std::max<int>(highest, frame.right);
  EXPECT_EQ(highest, 32767);
}

}  // namespace
}  // namespace zarn
