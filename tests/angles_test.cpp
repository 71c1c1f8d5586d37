// Angle patterns: leg U's edges where its quarter-wave's angles and their
// mirrors put them, V and W behind it, and the model's state carried tick to tick.
#include "synth/angles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "synth/synthesizer.hpp"

namespace zarn {
namespace {

SynthRequest angle_request(std::vector<double> angles, double f) {
  SynthRequest r{static_cast<std::int32_t>(2 * angles.size() + 1), 0.5, 1.0, f};
  r.pwm = PwmModel::kAngles;
  r.pulses = r.segments_per_cycle;
  r.angle_count = static_cast<std::int32_t>(angles.size());
  std::copy(angles.begin(), angles.end(), r.angles.begin());
  return r;
}

// Where a leg's level crosses half the link, in frames, and which way.
struct Crossing {
  double at;
  bool rise;
};
std::vector<Crossing> crossings(const std::vector<LegLevels>& levels, std::size_t leg) {
  std::vector<Crossing> found;
  for (std::size_t n = 1; n < levels.size(); ++n) {
    const double a = levels[n - 1][leg] - 2500, b = levels[n][leg] - 2500;
    if ((a < 0) != (b < 0)) found.push_back({static_cast<double>(n - 1) + a / (a - b), b >= 0});
  }
  return found;
}

// At 1 Hz a cycle is 44100 frames: angles 20° and 40° (k = 2, even: high
// just after 0°) put U's edges at 0, 20, 40, 140, 160, 180, 200, 220, 320,
// 340 degrees, 5 rises a cycle; V runs 120° behind.
TEST(AnglePattern, LegUSwitchesAtItsAnglesAndTheirMirrors) {
  struct Case {
    std::vector<double> angles;
    std::vector<double> degrees;  // U's edges in the cycle after the first instant, ascending
    bool first_rise;
  };
  const Case kCases[] = {
      {{20, 40}, {20, 40, 140, 160, 180, 200, 220, 320, 340}, false},
      {{30}, {30, 150, 180, 210, 330}, true},  // k = 1, odd: low just after 0°
  };
  for (const Case& c : kCases) {
    std::vector<LegLevels> levels(44100 + 10);
    angle_leg_levels(levels, angle_request(c.angles, 1), 0, {});
    const std::vector<Crossing> u = crossings(levels, 0);
    ASSERT_EQ(u.size(), c.degrees.size() + 1) << c.angles.size() << " angles";  // and the one at 360°
    for (std::size_t i = 0; i < c.degrees.size(); ++i) {
      // The 4-frame ramp that renders an edge passes half the link 2 frames after it.
      EXPECT_NEAR(u[i].at - 2, c.degrees[i] / 360 * 44100, 1) << c.degrees[i];
      EXPECT_EQ(u[i].rise, (i % 2 == 0) == c.first_rise) << c.degrees[i];
    }
    const std::vector<Crossing> v = crossings(levels, 1);
    int rises = 0;
    for (const Crossing& x : v) rises += x.rise ? 1 : 0;
    EXPECT_EQ(rises, static_cast<int>(c.angles.size() * 2 + 1)) << "V's rises in a cycle";
  }
  // V runs a third of a cycle on from U and W two thirds, as in every model:
  // U's levels a third and two thirds later are theirs, away from edges (4 frames either side steady).
  std::vector<LegLevels> levels(2 * 44100);
  angle_leg_levels(levels, angle_request({20, 40}, 1), 0, {});
  const auto steady = [&](std::size_t n, std::size_t leg) {
    return levels[n - 4][leg] == levels[n][leg] && levels[n + 4][leg] == levels[n][leg];
  };
  int compared = 0;
  for (std::size_t n = 44100; n < 2 * 44100 - 29400 - 4; n += 97) {
    if (!steady(n, 1) || !steady(n, 2) || !steady(n + 14700, 0) || !steady(n + 29400, 0)) continue;
    EXPECT_EQ(levels[n][1], levels[n + 14700][0]) << n;
    EXPECT_EQ(levels[n][2], levels[n + 29400][0]) << n;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

// A run of ticks keeps the legs where they were: ticks at 50 Hz give each
// leg 2k + 1 rises a cycle, no edge lost or doubled at the ticks' joins,
// whatever phase a tick starts at.
TEST(AnglePattern, TicksCarryTheLegsAcrossTheirJoins) {
  const SynthRequest request = angle_request({12, 31, 47}, 50);
  std::vector<LegLevels> run;
  double phase = 0;
  CarrierState state;
  for (int tick = 0; tick < 20; ++tick) {  // 1 s: 50 cycles
    std::array<LegLevels, kFramesPerBuffer> levels;
    state = angle_leg_levels(levels, request, phase, state);
    phase = next_phase(phase, request.fundamental_hz);
    run.insert(run.end(), levels.begin(), levels.end());
  }
  for (std::size_t leg = 0; leg < 3; ++leg) {
    int rises = 0;
    for (const Crossing& x : crossings(run, leg)) rises += x.rise ? 1 : 0;
    EXPECT_NEAR(rises, 7 * 50, 1) << "leg " << leg;
  }
  for (const LegLevels& level : run) {
    for (const double l : level) ASSERT_TRUE(l >= 0 && l <= 5000) << l;
  }
}

TEST(AnglePattern, RefusesWhatItCannotRender) {
  SynthRequest descending = angle_request({40, 20}, 50);
  SynthRequest none = angle_request({20}, 50);
  none.angle_count = 0;
  SynthRequest wide = angle_request({20, 90}, 50);
  SynthRequest still = angle_request({20}, 0);
  for (const SynthRequest& r : {descending, none, wide, still}) {
    std::array<LegLevels, kFramesPerBuffer> levels;
    EXPECT_THROW(angle_leg_levels(levels, r, 0, {}), std::invalid_argument);
  }
}

}  // namespace
}  // namespace zarn
