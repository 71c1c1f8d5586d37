// The free carrier: its fast path against the reference loop, its own sine,
// and the sound it makes measured as a physicist would (the spectrum's lines,
// the pulses counted from the legs' switchings, runs cut into ticks).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "drive/drive_model.hpp"
#include "support/spectrum.hpp"
#include "synth/free_carrier.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {
namespace {

using Buffer = std::array<StereoFrame, kFramesPerBuffer>;

std::string describe(const SynthRequest& r, double phase, const CarrierState& c) {
  return "fc=" + std::to_string(r.carrier.hz) + " dither=" + std::to_string(r.carrier.dither) +
         " m=" + std::to_string(r.modulation) + " gain=" + std::to_string(r.gain) +
         " f=" + std::to_string(r.fundamental_hz) + " P=" + std::to_string(phase) +
         " start=" + std::to_string(c.segment_start) + " length=" + std::to_string(c.segment_length);
}

// The fast path gives the reference's frames and state, on requests across
// and beyond the drives' ranges, from states carried over by either.
TEST(FreeCarrierFastPath, GivesTheReferencesFramesAndStateOnManyRequests) {
  std::mt19937_64 random(20);
  std::uniform_real_distribution<double> unit(0, 1);
  CarrierState carried{};
  for (int i = 0; i < 3000; ++i) {
    SynthRequest request{0, 0.999 * unit(random), (unit(random) * 2 - 1) * kMaxGain, 0, {}};
    // Fundamentals from 0 to 300 Hz, carriers from 1 Hz to just below 11025, some dithered.
    request.fundamental_hz = i % 7 == 0 ? 0 : 300 * unit(random) * unit(random);
    request.carrier.hz = i % 11 == 0 ? 11024.999 : 1 + 4000 * unit(random) * unit(random);
    if (i % 3 == 0) request.carrier = {request.carrier.hz, 0.4999 * unit(random), random()};
    if (i % 5 == 0) request.modulation = 0;
    const double phase = unit(random);
    Buffer expected;
    Buffer actual;
    actual.fill({0x5A5A, 0x5A5A});
    const CarrierState expected_state = synthesize_free_reference(expected, request, phase, carried);
    const CarrierState actual_state = synthesize_free_buffer(actual, request, phase, carried);
    for (std::size_t n = 0; n < expected.size(); ++n) {
      ASSERT_TRUE(expected[n] == actual[n]) << describe(request, phase, carried) << ": frame " << n << " is {"
                                            << actual[n].left << ", " << actual[n].right << "}, reference {"
                                            << expected[n].left << ", " << expected[n].right << "}";
    }
    ASSERT_EQ(actual_state, expected_state) << describe(request, phase, carried);
    ASSERT_EQ(next_carrier(request, phase, carried), expected_state) << describe(request, phase, carried);
    carried = i % 13 == 0 ? CarrierState{} : expected_state;
  }
}

// A request the free carrier cannot render is refused, naming the value, and
// nothing is written.
TEST(FreeCarrierFastPath, RefusesWhatItCannotRenderAndWritesNothing) {
  struct Case {
    SynthRequest request;
    double phase;
    const char* what;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{0, 0.5, 1.0, 20, {11025, 0, 0}}, 0, "carrier frequency"},
      {{0, 0.5, 1.0, 20, {nan, 0, 0}}, 0, "segments per cycle"},  // not above 0: taken for a locked carrier
      {{0, 0.5, 1.0, 20, {1000, 0.5, 0}}, 0, "carrier dither"},
      {{0, 0.5, 1.0, 20, {1000, nan, 0}}, 0, "carrier dither"},
      {{0, 0.5, 1.0, -1, {1000, 0, 0}}, 0, "fundamental frequency"},
      {{0, 0.5, 1.0, INFINITY, {1000, 0, 0}}, 0, "fundamental frequency"},
      {{0, 0.5, 1.0, 20, {1000, 0, 0}}, 1, "start phase"},
      {{0, -0.1, 1.0, 20, {1000, 0, 0}}, 0, "modulation"},
      {{0, 0.5, 2.2, 20, {1000, 0, 0}}, 0, "gain"},
  };
  for (const Case& c : cases) {
    Buffer frames;
    frames.fill({0x5A5A, 0x5A5A});
    try {
      synthesize_tick(frames, c.request, c.phase, {});
      ADD_FAILURE() << c.what << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), [](StereoFrame f) { return f.left == 0x5A5A; })) << c.what;
  }
}

// The project's sine against the C library's (any library's last bit may
// differ; the bound is what the polynomials promise), across many cycles and
// at the reduction's folds.
TEST(FreeCarrierSine, FollowsTheLibrarySineWithin1e15) {
  constexpr double kTwoPi = 6.283185307179586;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> cycles(-40, 40);
  std::vector<double> at{0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1, -0.25, 1e-300, 1e9 + 0.1};
  for (int i = 0; i < 100000; ++i) at.push_back(cycles(random));
  for (const double u : at) {
    double s;
    double c;
    free_carrier::sincos_cycles(u, s, c);
    const double reduced = u - std::floor(u);  // exact, so the library sees the same angle
    EXPECT_NEAR(s, std::sin(reduced * kTwoPi), 1e-15) << u;
    EXPECT_NEAR(c, std::cos(reduced * kTwoPi), 1e-15) << u;
  }
  for (const double d : {0.0, 1e-9, 0.01, 0.3, 0.5, 0.77, 2.5}) {
    const double expected = d == 0 ? 1 : std::sin(3.141592653589793 * d) / (3.141592653589793 * d);
    EXPECT_NEAR(free_carrier::sinc_cycles(d), expected, 1e-15) << d;
  }
}

// ---- The sound, measured.

constexpr int kSpectrumTicks = 8;  // 0.4 s: 2.5 Hz bins

using test::power_spectrum;

// The frequency of the strongest bin from low_hz to high_hz.
double peak_hz(const std::vector<double>& power, double bin_hz, double low_hz, double high_hz) {
  const auto low = static_cast<std::size_t>(low_hz / bin_hz);
  const auto high = std::min(power.size() - 1, static_cast<std::size_t>(high_hz / bin_hz));
  return static_cast<double>(std::max_element(power.begin() + low, power.begin() + high + 1) - power.begin()) * bin_hz;
}

// Ticks of one request one after another, the phase and the carrier carried.
std::vector<StereoFrame> steady_ticks(const SynthRequest& request, int ticks) {
  std::vector<StereoFrame> frames(static_cast<std::size_t>(ticks) * kFramesPerBuffer);
  double phase = 0;
  CarrierState carrier{};
  for (int t = 0; t < ticks; ++t) {
    const BufferFrames buffer(frames.data() + static_cast<std::size_t>(t) * kFramesPerBuffer, kFramesPerBuffer);
    synthesize_tick(buffer, request, phase, carrier);
    carrier = next_carrier(request, phase, carrier);
    phase = next_phase(phase, request.fundamental_hz);
  }
  return frames;
}

// The carrier line is what the three legs share: in their sum (left + right)
// it is the strongest line, at f_c. Between two legs (left - right, 2 × (U - W))
// it cancels, as do the lines at f_c ± 3f, and the sidebands remain: a line at
// f_c ± 2f and at f_c ± f, each within one bin. On free carriers and on a
// locked one (30 segments of 40 Hz: 1200 Hz).
TEST(FreeCarrierSound, HasItsCarrierLineAtTheCarrierAndSidebandsTwoFundamentalsAway) {
  struct Case {
    SynthRequest request;
    double carrier_hz;
  };
  const Case cases[] = {
      {{0, 0.5, 1.0, 25, {1000, 0, 0}}, 1000},
      {{0, 0.7, 1.0, 40, {1500, 0, 0}}, 1500},
      {{0, 0.3, -0.8, 12.5, {1960, 0, 0}}, 1960},
      {{30, 0.5, 1.0, 40, {}}, 1200},
  };
  for (const Case& c : cases) {
    const std::vector<StereoFrame> frames = steady_ticks(c.request, kSpectrumTicks);
    std::vector<float> sum;
    std::vector<float> difference;
    for (const StereoFrame& frame : frames) {
      sum.push_back(static_cast<float>(frame.left + frame.right));
      difference.push_back(static_cast<float>(frame.left - frame.right));
    }
    const double bin_hz = kSampleRate / static_cast<double>(frames.size());
    const double f = c.request.fundamental_hz;
    const double fc = c.carrier_hz;
    const std::vector<double> common = power_spectrum(sum);
    EXPECT_NEAR(peak_hz(common, bin_hz, 300, 5000), fc, bin_hz) << fc;
    const std::vector<double> between = power_spectrum(difference);
    for (const int k : {-2, -1, 1, 2}) {
      EXPECT_NEAR(peak_hz(between, bin_hz, fc + (k - 0.5) * f, fc + (k + 0.5) * f), fc + k * f, bin_hz)
          << fc << " + " << k << " f";
    }
    const auto at = [&](double hz) { return between[static_cast<std::size_t>(std::lround(hz / bin_hz))]; };
    EXPECT_LT(at(fc), at(fc + 2 * f) / 100) << fc;
    EXPECT_LT(at(fc + 3 * f), at(fc + 2 * f) / 100) << fc;
  }
}

// Each leg's pulses, counted from its switchings off: a pulse ends with its
// 16-sample fall edge, whose last steps are 500, 250 and 0. (Where the
// modulation narrows a pulse within its unmodulated edges, the leg drops
// from on to 0 first and its fall edge follows from the unmodulated edge's
// place, so counting switchings on, or any drop to 0, would count such a
// pulse twice.)
std::array<int, 3> pulses_per_leg(const std::vector<LegLevels>& levels) {
  std::array<int, 3> count{};
  for (std::size_t leg = 0; leg < count.size(); ++leg) {
    for (std::size_t n = 2; n < levels.size(); ++n) {
      if (levels[n - 2][leg] == 500 && levels[n - 1][leg] == 250 && levels[n][leg] == 0) ++count[leg];
    }
  }
  return count;
}

// A locked mode gives N × f pulses a second per leg, a free one f_c,
// whatever the fundamental: counted over ten ticks, within one. The
// modulation and the carriers leave every fall edge room to end before the
// next pulse begins (a segment of at least 60 frames; at 30 % a pulse and
// its edge take at most 65 % of it).
TEST(FreeCarrierSound, EachLegPulsesAtTheCarriersRate) {
  constexpr int kTicks = 10;  // 0.5 s
  struct Case {
    SynthRequest request;
    int pulses;
  };
  const Case cases[] = {
      {{0, 0.3, 1.0, 25, {500, 0, 0}}, 250},
      {{0, 0.3, 1.0, 3, {500, 0, 0}}, 250},
      {{0, 0.25, 1.0, 50, {600.5, 0, 0}}, 300},   // 300.25
      {{0, 0.3, 1.0, 40, {500, 0.3, 9}}, 250},    // dithered: the mean length is the same
      {{54, 0.3, 1.0, 3.2335948237666376, {}}, 87},  // the built-in's F4: 174.6 Hz
      {{6, 0.3, 1.0, 30, {}}, 90},                   // 180 Hz
      {{18, 0.3, 1.0, 12, {}}, 108},                 // 216 Hz
  };
  for (const Case& c : cases) {
    std::vector<LegLevels> levels;
    double phase = 0;
    CarrierState carrier{};
    for (int t = 0; t < kTicks; ++t) {
      std::array<LegLevels, kFramesPerBuffer> tick;
      if (c.request.free_carrier()) {
        carrier = free_leg_levels(tick, c.request, phase, carrier);
        phase = next_phase(phase, c.request.fundamental_hz);
      } else {
        phase = reference_leg_levels(tick, c.request, phase);
      }
      levels.insert(levels.end(), tick.begin(), tick.end());
    }
    const int tolerance = c.request.carrier.dither > 0 ? 8 : 1;  // a random walk of 250 steps of up to ± 30 %
    for (const int pulses : pulses_per_leg(levels)) EXPECT_NEAR(pulses, c.pulses, tolerance) << carrier_hz(c.request);
  }
}

// A long steady run made at once is the same run made tick by tick: no seam
// at a tick's edge, with segments that do not divide a tick and with dither.
TEST(FreeCarrierSound, ALongRunIsTheSameRunCutIntoTicks) {
  constexpr int kTicks = 40;
  for (const SynthRequest& request : {SynthRequest{0, 0.45, 1.0, 21.5, {1234.5, 0, 0}},
                                      SynthRequest{0, 0.2, -1.0, 0, {1777, 0.25, 3}},
                                      SynthRequest{0, 0.6, 0.5, 61.25, {441, 0, 0}}}) {
    std::vector<StereoFrame> whole(static_cast<std::size_t>(kTicks) * kFramesPerBuffer);
    const CarrierState end = synthesize_free_reference(whole, request, 0, {});
    EXPECT_EQ(steady_ticks(request, kTicks), whole) << request.carrier.hz;
    CarrierState carrier{};
    double phase = 0;
    for (int t = 0; t < kTicks; ++t) {
      carrier = next_carrier(request, phase, carrier);
      phase = next_phase(phase, request.fundamental_hz);
    }
    EXPECT_EQ(carrier, end) << request.carrier.hz;
  }
}

// With f_c = N × f and its segments starting where the locked ones do, the
// free carrier describes the locked mode's pulses. Not bit for bit, in two
// kinds of frames: where an edge falls on a frame (the locked model finds a
// frame's segment from fmod of the phase, which can put a frame on a
// segment's very start back into the segment before, and snaps positions
// within 0.2 % of a start; its tables use the C library's sine; the free
// carrier counts whole units of 2^-32 frame), a lone frame; and in a fall
// edge that runs on past its segment's end, which the locked model restarts
// from the next segment's duty and the free carrier lets run from its own
// pulse's anchor: the first 16 frames of a segment. Everywhere else they agree.
TEST(FreeCarrierSound, AtNTimesTheFundamentalGivesTheLockedPulses) {
  for (const SynthRequest& locked : {SynthRequest{30, 0.5, 1.0, 40, {}}, SynthRequest{54, 0.3, 1.0, 7.25, {}},
                                     SynthRequest{6, 0.8, 1.0, 73, {}}, SynthRequest{18, 0.35, 1.0, 33.3, {}}}) {
    SynthRequest free = locked;
    free.carrier.hz = locked.segments_per_cycle * locked.fundamental_hz;
    const double segment_frames = kSampleRate / free.carrier.hz;
    std::array<LegLevels, kFramesPerBuffer> expected;
    std::array<LegLevels, kFramesPerBuffer> actual;
    reference_leg_levels(expected, locked, 0);
    free_leg_levels(actual, free, 0, {});
    for (std::size_t n = 0; n < expected.size(); ++n) {
      for (std::size_t leg = 0; leg < 3; ++leg) {
        if (expected[n][leg] == actual[n][leg]) continue;
        const bool lone = n > 0 && n + 1 < expected.size() && expected[n - 1][leg] == actual[n - 1][leg] &&
                          expected[n + 1][leg] == actual[n + 1][leg];
        const bool running_on = std::fmod(static_cast<double>(n), segment_frames) < 17;
        EXPECT_TRUE(lone || running_on) << "N=" << locked.segments_per_cycle << " frame " << n << " leg " << leg;
      }
    }
  }
}

// A stepped carrier sounds each step's note from the step's speed on: the
// example's C major scale, the carrier line of every tick (its common mode)
// measured against the note the definition gives for the speed the tick
// starts from, from standstill at full power. (At the start's low modulation
// the line at twice the carrier is the stronger.)
TEST(FreeCarrierSound, AStepPlaysItsNoteFromItsSpeedOn) {
  std::ifstream in(ZARN_DRIVES_DIR "/stepped-carrier-scale.toml", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  DriveDefinition drive;
  ASSERT_EQ(load_drive_definition(text, "stepped-carrier-scale.toml", drive), "");
  struct Step {
    double from;
    double hz;
  };
  const Step scale[] = {{0, 523.25}, {2.5, 587.33}, {5, 659.26}, {7.5, 698.46},
                        {10, 783.99}, {12.5, 880.0}, {15, 987.77}, {17.5, 1046.5}};
  DriveState state;
  std::array<int, 8> heard{};
  for (int tick = 0; tick < 80 && state.speed < 20; ++tick) {
    const double speed = state.speed;
    std::array<StereoFrame, kFramesPerBuffer> frames;
    run_drive_tick(drive, state, drive.lever_min(), frames);
    if (speed == 0) continue;  // silent: no modulation at standstill
    std::vector<float> sum;
    for (std::size_t n = 0; n + 1 < frames.size(); ++n) sum.push_back(static_cast<float>(frames[n].left + frames[n].right));
    const double bin_hz = kSampleRate / static_cast<double>(sum.size());
    const auto step = static_cast<std::size_t>(
        std::find_if(std::begin(scale), std::end(scale), [speed](const Step& s) { return s.from > speed; }) -
        std::begin(scale) - 1);
    // A window of a fourth around the note holds its neighbours on the scale, not its octave.
    const double hz = scale[step].hz;
    EXPECT_NEAR(peak_hz(power_spectrum(sum), bin_hz, hz * 0.75, hz * 1.25), hz, bin_hz) << "speed " << speed;
    ++heard[step];
  }
  for (const int ticks : heard) EXPECT_GT(ticks, 3);  // every note, for a while
}

// The live tick moves on with the state its synthesis ended at; the
// renderer's planner with advance_drive's, computed without samples. Through
// free modes, dithered and not, into the locked ones after and back to a
// standstill, with the legs' mix or a [sound] chain, the two must agree tick
// by tick, or a live run and its render part ways.
TEST(FreeCarrierSound, TheLiveTicksStateIsThePlannersOnEveryTick) {
  for (const char* file :
       {"dithered-carrier.toml", "constant-carrier-start.toml", "motor-current-constant-carrier.toml"}) {
    std::ifstream in(std::string(ZARN_DRIVES_DIR "/") + file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    DriveDefinition drive;
    ASSERT_EQ(load_drive_definition(text, file, drive), "");
    DriveState live;
    std::array<StereoFrame, kFramesPerBuffer> frames;
    bool locked = false;
    for (int tick = 0; tick < 1000; ++tick) {
      const int lever = tick < 700 ? drive.lever_min() : drive.lever_max();
      const DriveState before = live;
      const DriveTick decided = run_drive_tick(drive, live, lever, frames);
      locked = locked || !decided.request.free_carrier();
      DriveState planned = advance_drive(before, decided);
      planned.sound = live.sound;  // the sound chain's own state is the chain's
      ASSERT_EQ(live, planned) << file << " tick " << tick;
    }
    EXPECT_TRUE(locked) << file << ": the run reached a locked mode";
  }
}

}  // namespace
}  // namespace zarn
