/*
 * Checks the drive model one tick at a time: a speed and a lever position go in, and a mode, a
 * synthesis request, meter values and the next speed come out. The early tests plan single ticks
 * from chosen speeds, the speed tests feed each tick's next speed into the following one, and the
 * last test runs a tick on a live state and compares its samples with those synthesised from the
 * same plan. Negative positions power, zero coasts and positive ones brake. Most doubles are
 * compared exactly, so even a reordering of the model's arithmetic that changes a last bit fails
 * here.
 */
#include "drive/drive_model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "support/builtin_drive.hpp"

namespace zarn {
namespace {

using namespace test;  // the built-in's shorthands

constexpr double kG5Hz = 7.259174488208911;  // the coasting and braking fundamental

// The nearest double under a positive x, so a threshold is tested with no gap beneath it.
double below(double x) { return std::nextafter(x, 0.0); }

TEST(ModeSchedule, EachThresholdStartsItsModeAndTheSpeedJustBelowKeepsThePrevious) {
  struct Case {
    double speed;
    ModeCode code;
  };
  // Asynchronous steps count down from 0 to -8. From 10.7 on the code is positive and is half the
  // segments per cycle that the synchronous test expects, as 15 goes with 30 segments.
  const Case kCases[] = {
      {0.0, 0},          {below(2.0), 0},  {2.0, -1},  {2.75, -2},        {3.5, -3},         {4.25, -4},
      {5.0, -5},         {5.75, -6},       {6.5, -7},  {7.25, -8},        {below(10.7), -8}, {10.7, 15},
      {below(15.0), 15}, {15.0, 9},        {22.5, 5},  {below(30.0), 5},  {30.0, 3},         {below(40.0), 3},
      {40.0, 1},         {129.74, 1},      {1e9, 1},
  };
  for (const Case& c : kCases) EXPECT_EQ(select_mode(c.speed), c.code) << "speed " << c.speed;
}

TEST(DriveTick, StandstillAtNeutral) {
  const DriveTick tick = plan_drive_tick(0, 0);
  EXPECT_EQ(tick.mode, 0);
  EXPECT_EQ(tick.notch_effort, 0.0);
  EXPECT_EQ(tick.request.fundamental_hz, kG5Hz);
  EXPECT_EQ(tick.request.gain, 0.0);
  EXPECT_EQ(tick.request.modulation, 0.0);
  EXPECT_EQ(tick.request.segments_per_cycle, 54);
  EXPECT_EQ(tick.meters.speed_bar, 0);
  EXPECT_EQ(tick.meters.ramp_bar, 0);
  EXPECT_EQ(tick.meters.effort_bar, 0);
  EXPECT_EQ(tick.next_speed, 0.0);
}

TEST(DriveTick, StandstillAtFullPower) {
  const DriveTick tick = plan_drive_tick(0, -5);
  EXPECT_EQ(tick.notch_effort, 1.0);
  EXPECT_EQ(tick.request.gain, 1.0);
  EXPECT_EQ(tick.request.fundamental_hz, 3.2335948237666376);
  EXPECT_EQ(tick.meters.speed_bar, 0);
  EXPECT_EQ(tick.meters.ramp_bar, 0);
  EXPECT_EQ(tick.meters.effort_bar, 500);
  // One step from rest: (0 + 1.0 × 0.26) less 0.2 % is 0.25948.
  EXPECT_EQ(tick.next_speed, 0.25948);
}

TEST(DriveTick, EffortGainAndEffortMeterForEveryNotch) {
  struct Case {
    int position;
    double effort;
    double gain;  // the signed square root of the effort
    int effort_bar;
  };
  // Effort is the position times -0.2, not divided by 5, hence 0.6000000000000001 for three
  // notches. The bar is 500 times the gain's magnitude, cut down to a whole number: 0.4472 × 500 =
  // 223.6 gives 223.
  const Case kCases[] = {
      {-5, 1.0, 1.0, 500},
      {-4, 0.8, 0.8944271909999159, 447},
      {-3, 0.6000000000000001, 0.7745966692414834, 387},
      {-2, 0.4, 0.6324555320336759, 316},
      {-1, 0.2, 0.4472135954999579, 223},
      {0, 0.0, 0.0, 0},
      {1, -0.2, -0.4472135954999579, 223},
      {2, -0.4, -0.6324555320336759, 316},
      {3, -0.6000000000000001, -0.7745966692414834, 387},
      {4, -0.8, -0.8944271909999159, 447},
      {5, -1.0, -1.0, 500},
      {6, -1.2000000000000002, -1.0954451150103324, 547},
  };
  for (const Case& c : kCases) {
    const DriveTick tick = plan_drive_tick(20, c.position);
    EXPECT_EQ(tick.notch_effort, c.effort) << "notch " << c.position;
    EXPECT_EQ(tick.request.gain, c.gain) << "notch " << c.position;
    EXPECT_EQ(tick.meters.effort_bar, c.effort_bar) << "notch " << c.position;
  }
  // The gain depends on the notch alone, so full braking keeps it even at standstill.
  EXPECT_EQ(plan_drive_tick(0, 6).request.gain, -1.0954451150103324);
}

TEST(DriveTick, OnlyPoweringWalksTheNotesOfTheAsynchronousSteps) {
  const double step_speeds[] = {0.0, 2.0, 2.75, 3.5, 4.25, 5.0, 5.75, 6.5, 7.25};
  // Half the note over 54 segments: F4 3.2336 Hz up to G5 7.2592 Hz.
  const double powering_hz[] = {3.2335948237666376, 3.6295872441044557, 4.0740740740740735,
                                4.316331086335358,  4.844918145073785,  5.438236377857349,
                                5.761610808195891,  6.467189647533275,  7.259174488208911};
  for (std::size_t step = 0; step < std::size(step_speeds); ++step) {
    // A little past the threshold, which still lies inside the same step.
    const double v = step_speeds[step] + 0.1;
    EXPECT_EQ(plan_drive_tick(v, -1).request.fundamental_hz, powering_hz[step]) << "step " << step;
    for (const int coasting_or_braking : {0, 1, 6}) {
      const DriveTick tick = plan_drive_tick(v, coasting_or_braking);
      EXPECT_EQ(tick.request.fundamental_hz, kG5Hz) << "step " << step << ", notch " << coasting_or_braking;
      EXPECT_EQ(tick.request.segments_per_cycle, 54);
    }
  }
}

TEST(DriveTick, SynchronousModesFollowTheSpeed) {
  struct Case {
    double speed;
    int segments;
    double hz;
  };
  // The fundamental is 1.975 Hz per unit of speed, whatever the notch: 10.7 × 1.975 = 21.1325.
  const Case kCases[] = {{10.7, 30, 21.1325}, {15.0, 18, 29.625}, {22.5, 10, 44.4375}, {30.0, 6, 59.25}, {40.0, 2, 79.0}};
  for (const Case& c : kCases) {
    for (const int notch : {-5, 0, 6}) {
      const DriveTick tick = plan_drive_tick(c.speed, notch);
      EXPECT_EQ(tick.request.segments_per_cycle, c.segments) << "speed " << c.speed;
      EXPECT_EQ(tick.request.fundamental_hz, c.hz) << "speed " << c.speed;
    }
  }
  EXPECT_EQ(plan_drive_tick(below(10.7), -5).request.segments_per_cycle, 54);
}

TEST(DriveTick, Meters) {
  // The ramp bar fills in proportion up to speed 52 and then stays at 1500. Fractions are dropped:
  // 51.99 / 52 × 1500 = 1499.7 gives 1499.
  EXPECT_EQ(plan_drive_tick(51.99, 0).meters.ramp_bar, 1499);
  EXPECT_EQ(plan_drive_tick(52.0, 0).meters.ramp_bar, 1500);
  EXPECT_EQ(plan_drive_tick(100.0, 0).meters.ramp_bar, 1500);
  EXPECT_EQ(plan_drive_tick(12.345, 0).meters.speed_bar, 1234);
  EXPECT_EQ(plan_drive_tick(130.0, 0).request.modulation, 1.0);
}

// Holds a notch from standstill and returns the speed after each tick.
std::vector<double> speeds_under(int notch, int ticks) {
  std::vector<double> speeds;
  double v = 0;
  for (int i = 0; i < ticks; ++i) speeds.push_back(v = plan_drive_tick(v, notch).next_speed);
  return speeds;
}

TEST(SpeedModel, FullPowerReachesEachModeAtItsTick) {
  const std::vector<double> speeds = speeds_under(-5, 200);
  struct Milestone {
    double speed;
    int tick;
  };
  // Ticks count from 1 and the vector from 0, so the speed after tick 8 is at index 7 and the one
  // before it at index 6.
  for (const Milestone m : {Milestone{2.0, 8}, {7.25, 29}, {10.7, 43}, {15, 62}, {22.5, 96}, {30, 132}, {40, 185}}) {
    EXPECT_LT(speeds[m.tick - 2], m.speed) << "before tick " << m.tick;
    EXPECT_GE(speeds[m.tick - 1], m.speed) << "after tick " << m.tick;
  }
}

TEST(SpeedModel, SteadyNotchesApproachTheirLimitFromBelow) {
  // A notch settles where its gain equals the 0.2 % loss: √effort × 0.26 × 0.998 / 0.002. That is
  // 129.74 at full power and 129.74 × √0.2 = 58.02 at the first notch.
  const double limits[] = {129.74, 116.04, 100.50, 82.05, 58.02};
  for (int notch = -5; notch <= -1; ++notch) {
    const double limit = limits[notch + 5];
    const double top = speeds_under(notch, 20000).back();
    EXPECT_LT(top, limit + 0.005) << "notch " << notch;
    EXPECT_GT(top, limit - 0.005) << "notch " << notch;
  }
  const DriveTick at_limit = plan_drive_tick(speeds_under(-5, 20000).back(), -5);
  // The run settles just short of 129.74, and the bar drops the fraction, so it shows 12973 and
  // not 12974.
  EXPECT_EQ(at_limit.meters.speed_bar, 12973);
  EXPECT_LT(at_limit.request.modulation, 1.0);
}

TEST(SpeedModel, CoastingHalvesTheSpeedInAbout346Ticks) {
  double v = 100;
  int ticks = 0;
  while (v > 50) v = plan_drive_tick(v, 0).next_speed, ++ticks;
  // Each coasting tick keeps 99.8 % of the speed. Halving takes ln 2 / -ln 0.998 = 346.2 ticks, so
  // the 347th is the first to end at or below 50.
  EXPECT_EQ(ticks, 347);
}

TEST(SpeedModel, BrakingStopsAtExactlyZero) {
  EXPECT_EQ(speed_step(0.0, -1.0954451150103324), 0.0);
  // Full braking takes about 0.285 a tick, more than the 0.1 left, so the result is held at zero
  // instead of turning negative.
  EXPECT_EQ(speed_step(0.1, -1.0954451150103324), 0.0);
  double v = 3.0;
  for (int i = 0; i < 20; ++i) v = plan_drive_tick(v, 6).next_speed;
  EXPECT_EQ(v, 0.0);
  // Negative zero compares equal to 0.0, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(v));

  const DriveTick at_rest = plan_drive_tick(0, 6);
  EXPECT_EQ(at_rest.request.modulation, 0.0);
  EXPECT_EQ(at_rest.request.fundamental_hz, kG5Hz);
  EXPECT_EQ(at_rest.request.segments_per_cycle, 54);
  EXPECT_EQ(at_rest.next_speed, 0.0);
}

TEST(DriveTick, RunningATickSynthesisesFromThePlanAndMovesTheStateOn) {
  DriveState state{33.0, 0.4};
  std::array<StereoFrame, kFramesPerBuffer> frames;
  std::array<StereoFrame, kFramesPerBuffer> expected;
  // The expected samples come from the starting speed and phase as literals, independent of the
  // state that the run below changes in place.
  const double phase = synthesize_buffer(expected, plan_drive_tick(33.0, -2).request, 0.4);

  const DriveTick tick = run_drive_tick(state, -2, frames);
  EXPECT_EQ(frames, expected);
  // 3 pulses at 33 × 1.975 = 65.175 Hz for 0.05 s from 0.4: 3.65875 cycles on.
  EXPECT_EQ(phase, 0.65875);
  EXPECT_EQ(state.phase, 0.65875);
  // 33 + √0.4 × 0.26 = 33.1644384383, less 0.2 %, as doubles operation by operation.
  EXPECT_EQ(state.speed, 33.0981095614521);
  EXPECT_EQ(tick.next_speed, 33.0981095614521);
  EXPECT_EQ(tick.meters.speed_bar, 3300);  // the speed the tick started from
}

}  // namespace
}  // namespace zarn
