// What is heard beyond the legs' mix ([sound], [motor], [gear], [cab]) and the
// inverter's signals: exact against the reference loops and across front
// ends, and measured as physics says (KissFFT).
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "drive/drive_definition.hpp"
#include "drive/drive_model.hpp"
#include "support/c_handles.hpp"
#include "support/render_process.hpp"
#include "support/spectrum.hpp"
#include "synth/leg_levels.hpp"
#include "synth/signals.hpp"
#include "synth/sound_chain.hpp"

namespace zarn {
namespace {

using Levels = std::array<LegLevels, kFramesPerBuffer>;
using Buffer = std::array<StereoFrame, kFramesPerBuffer>;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

DriveDefinition load(const std::string& text) {
  DriveDefinition drive;
  EXPECT_EQ(load_drive_definition(text, "test.toml", drive), "");
  return drive;
}

SynthRequest locked(int segments, double hz, double m, double gain = 1) { return {segments, m, gain, hz}; }
SynthRequest free_request(double carrier_hz, double hz, double m, double dither = 0, std::uint64_t seed = 0) {
  SynthRequest r{0, m, 1, hz};
  r.carrier = {carrier_hz, dither, seed};
  return r;
}

// A carrier-comparison request: locked at `pulses` (carrier_hz 0) or free, with an optional random modulation.
SynthRequest comparison(PwmModel pwm, Sampling sampling, int pulses, double carrier_hz, double hz, double m,
                        double random_hz = 0) {
  SynthRequest r{0, m, 1, hz};
  r.pwm = pwm;
  r.sampling = sampling;
  r.pulses = pulses;
  r.carrier.hz = carrier_hz;
  r.carrier.seed = 3;
  if (random_hz > 0) {
    r.carrier.random_hz = random_hz;
    r.carrier.random_ms = 5;
  }
  return r;
}

// Consecutive ticks of one request: each tick's legs' levels, the phase and carrier carried.
std::vector<Levels> steady_levels(const SynthRequest& request, int ticks, double phase = 0) {
  std::vector<Levels> out(static_cast<std::size_t>(ticks));
  CarrierState carrier{};
  for (Levels& levels : out) {
    tick_leg_levels(levels, request, phase, carrier);
    carrier = next_carrier(request, phase, carrier);
    phase = next_phase(phase, request.fundamental_hz);
  }
  return out;
}

// The sound of those ticks by a plan, its state carried; the left channel.
std::vector<float> left_channel(const std::vector<Levels>& ticks, const SoundPlan& plan, double gain, double speed) {
  std::vector<float> left;
  SoundState state;
  Buffer frames;
  for (const Levels& levels : ticks) {
    state = shape_tick(frames, levels, {gain, speed}, plan, state);
    for (const StereoFrame& f : frames) left.push_back(f.left);
  }
  return left;
}

using test::power_spectrum;

constexpr int kSpectrumTicks = 8;                                        // 0.4 s
constexpr double kBinHz = 44100.0 / (kSpectrumTicks * kFramesPerBuffer);  // 2.5 Hz

// The power of a line: its bin and the two beside it (a Hann window spreads a line over three).
double line_power(const std::vector<double>& power, double hz) {
  const auto bin = static_cast<std::size_t>(std::lround(hz / kBinHz));
  return power[bin - 1] + power[bin] + power[bin + 1];
}

double band_power(const std::vector<double>& power, double low_hz, double high_hz) {
  double sum = 0;
  for (auto bin = static_cast<std::size_t>(low_hz / kBinHz); bin < power.size() && bin * kBinHz < high_hz; ++bin) {
    sum += power[bin];
  }
  return sum;
}

double db(double power_ratio) { return 10 * std::log10(power_ratio); }

SoundPlan plan_of(const SoundDefinition& sound) { return plan_sound(sound, {}, 130); }

// ---- The legs' levels: what the signals and every source start from.

TEST(LegLevels, TheFastPathsGiveTheReferenceLoopsLevels) {
  struct Case {
    const char* name;
    SynthRequest request;
    double phase;
  };
  const Case kCases[] = {
      {"async 54 segments", locked(54, 349.2, 0.05), 0.3},
      {"9 pulses", locked(18, 40, 0.6), 0.9},
      {"1 pulse", locked(2, 90, 0.97), 0},
      {"free 1050 Hz", free_request(1050, 10, 0.1), 0.5},
      {"free dithered", free_request(700, 30, 0.4, 0.2, 5), 0.25},
      {"triangle 9 pulses", comparison(PwmModel::kTriangle, Sampling::kNatural, 9, 0, 30, 0.8), 0.1},
      {"sawtooth regular 3 pulses, overmodulated", comparison(PwmModel::kSawtooth, Sampling::kRegular, 3, 0, 60, 1.7), 0.6},
      {"triangle free 900 Hz, random", comparison(PwmModel::kTriangle, Sampling::kNatural, 0, 900, 12, 0.3, 150), 0},
  };
  for (const Case& c : kCases) {
    double phase = c.phase;
    CarrierState carrier{};
    for (int tick = 0; tick < 4; ++tick) {
      Levels fast;
      Levels reference;
      tick_leg_levels(fast, c.request, phase, carrier);
      if (c.request.pwm != PwmModel::kSegments) {
        comparison_leg_levels(reference, c.request, phase, carrier);
      } else if (c.request.free_carrier()) {
        free_leg_levels(reference, c.request, phase, carrier);
      } else {
        reference_leg_levels(reference, c.request, phase);
      }
      ASSERT_EQ(fast, reference) << c.name << " tick " << tick;
      carrier = next_carrier(c.request, phase, carrier);
      phase = next_phase(phase, c.request.fundamental_hz);
    }
  }
}

// ---- The chain: exact where it meets today's sound, then physics.

TEST(SoundChain, TheLegsMixThroughTheChainIsTheKernelsBytes) {
  SoundDefinition sound;
  sound.motor = MotorDefinition{3, 0.005, 1500};  // runs, unheard: the mix stays the kernels'
  const SoundPlan plan = plan_of(sound);
  ASSERT_TRUE(plan.active());
  for (const SynthRequest& request : {locked(54, 349.2, 0.3, -1.0954), locked(6, 70, 0.9, 2.1), free_request(1050, 5, 0.2)}) {
    const std::vector<Levels> ticks = steady_levels(request, 3);
    double phase = 0;
    CarrierState carrier{};
    SoundState state;
    for (const Levels& levels : ticks) {
      Buffer chained;
      Buffer kernel;
      state = shape_tick(chained, levels, {request.gain, 10}, plan, state);
      synthesize_tick(kernel, request, phase, carrier);
      ASSERT_EQ(chained, kernel) << request.segments_per_cycle << " " << request.carrier.hz;
      carrier = next_carrier(request, phase, carrier);
      phase = next_phase(phase, request.fundamental_hz);
    }
  }
}

// In the line voltages the carrier's line, common to the three legs, cancels
// (its multiple of 3: a triangle carrier of 9 pulses, 18 segments); its
// sidebands two fundamentals either side remain. In the legs' mix it leads.
TEST(SoundChain, TheLineVoltageCancelsTheCarriersLineTheLegsMixLeadsWith) {
  const double f = 20;
  struct Case {
    const char* name;
    SynthRequest request;
    double carrier;  // in fundamentals
  };
  const Case kCases[] = {
      {"triangle, 9 pulses", comparison(PwmModel::kTriangle, Sampling::kNatural, 9, 0, f, 0.8), 9},
      {"18 segments", locked(18, f, 0.8), 18},
  };
  SoundDefinition line;
  line.source = SoundSource::kLine;
  for (const Case& c : kCases) {
    const std::vector<Levels> ticks = steady_levels(c.request, kSpectrumTicks);
    const std::vector<double> legs = power_spectrum(left_channel(ticks, plan_of({}), 1, 10));
    const std::vector<double> lines = power_spectrum(left_channel(ticks, plan_of(line), 1, 10));
    const auto above_dc = legs.begin() + 8;  // the mix's mean is half its range: the window spreads it over the first bins
    EXPECT_EQ(std::max_element(above_dc, legs.end()) - legs.begin(), std::lround(c.carrier * f / kBinHz)) << c.name;
    for (const double sideband : {(c.carrier - 2) * f, (c.carrier + 2) * f}) {
      EXPECT_GE(db(line_power(lines, sideband) / line_power(lines, c.carrier * f)), 20) << c.name << ", " << sideband << " Hz";
    }
  }
}

// A phase's ripple at the carrier is its voltage there over the winding's
// reactance, 2π f_c L: twice the carrier, half the ripple heard, under a free
// triangle carrier (whose band-limited edges keep the voltage in the band).
TEST(SoundChain, DoublingAFreeCarrierHalvesTheCurrentsRipple) {
  SoundDefinition sound;
  sound.source = SoundSource::kCurrent;
  sound.motor = MotorDefinition{1, 0.005, 1500};
  const SoundPlan plan = plan_of(sound);
  for (const double m : {0.5, 0.9}) {
    std::array<double, 2> ripple{};
    for (std::size_t i = 0; i < ripple.size(); ++i) {
      const double carrier_hz = 1000.0 * static_cast<double>(i + 1);
      const SynthRequest request = comparison(PwmModel::kTriangle, Sampling::kNatural, 0, carrier_hz, 20, m);
      const std::vector<double> power = power_spectrum(left_channel(steady_levels(request, kSpectrumTicks), plan, 1, 10));
      ripple[i] = std::sqrt(band_power(power, carrier_hz / 2, carrier_hz * 1.5));
    }
    EXPECT_NEAR(ripple[1] / ripple[0], 0.5, 0.1) << "m " << m;
  }
}

// A back-EMF equal to the phase voltage's fundamental (m × V_dc / 2 in a
// triangle comparison's linear range) leaves the winding no fundamental
// current: the motor at no load.
TEST(SoundChain, ABackEmfMatchingTheVoltageTakesTheFundamentalCurrentAway) {
  const double f = 40;
  const double m = 0.8;
  const std::vector<Levels> ticks = steady_levels(comparison(PwmModel::kTriangle, Sampling::kNatural, 15, 0, f, m),
                                                  kSpectrumTicks);
  std::array<double, 2> fundamental{};
  for (std::size_t i = 0; i < fundamental.size(); ++i) {
    SoundDefinition sound;
    sound.motor = MotorDefinition{1, 0.005, 1500, i == 0 ? 0 : m * 750 / f};
    sound.max_fundamental_hz = f;
    const SoundPlan plan = plan_of(sound);
    std::vector<float> current;
    SoundState state;
    double phase = 0;
    std::array<PhaseCurrents, kFramesPerBuffer> currents;
    for (const Levels& levels : ticks) {
      state = motor_currents(currents, levels, {1, 10, phase, f}, plan, state);
      for (const PhaseCurrents& c : currents) current.push_back(static_cast<float>(c[0]));
      phase = next_phase(phase, f);
    }
    fundamental[i] = line_power(power_spectrum(current), f);
  }
  EXPECT_LE(db(fundamental[1] / fundamental[0]), -30);
}

TEST(SoundChain, TheGearsToneFollowsTheSpeedAndIsSilentAtStandstill) {
  SoundDefinition sound;
  sound.gear = GearDefinition{12, -20};
  const SoundPlan plan = plan_of(sound);
  const std::vector<Levels> silent(kSpectrumTicks, Levels{});
  const std::vector<double> power = power_spectrum(left_channel(silent, plan, 0, 50));
  const double peak = static_cast<double>(std::max_element(power.begin() + 1, power.end()) - power.begin()) * kBinHz;
  EXPECT_NEAR(peak, 600, 6);
  // The second harmonic at half the amplitude: a quarter of the power, 6 dB under.
  EXPECT_NEAR(db(line_power(power, 1200) / line_power(power, 600)), -6.02, 0.5);
  const std::vector<float> standstill = left_channel(silent, plan, 0, 0);
  EXPECT_TRUE(std::all_of(standstill.begin(), standstill.end(), [](float s) { return s == 0; }));
}

TEST(SoundChain, TheCabsLowPassTakesTheBandAbove3kHzDown) {
  const std::vector<Levels> ticks = steady_levels(locked(18, 200, 0.5), kSpectrumTicks);  // carrier 3600 Hz
  SoundDefinition cab;
  cab.cab = CabDefinition{800, false, 0, 0};
  const double open = band_power(power_spectrum(left_channel(ticks, plan_of({}), 1, 10)), 3000, 22050);
  const double closed = band_power(power_spectrum(left_channel(ticks, plan_of(cab), 1, 10)), 3000, 22050);
  EXPECT_LE(db(closed / open), -20);
}

// Uniform noise of peak A has an RMS of A / √3; at half the full speed, half that.
TEST(SoundChain, TheRollingNoiseRisesWithTheSpeedFromSilence) {
  SoundDefinition sound;
  sound.cab = CabDefinition{0, true, -20, 3};
  const SoundPlan plan = plan_of(sound);
  const std::vector<Levels> silent(kSpectrumTicks, Levels{});
  const double peak = 32767 * 0.1;
  for (const double speed : {0.0, 65.0, 130.0, 200.0}) {
    const std::vector<float> left = left_channel(silent, plan, 0, speed);
    double sum = 0;
    for (const float s : left) sum += double{s} * s;
    const double expected = peak * std::min(speed / 130, 1.0) / std::sqrt(3.0);
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(left.size())), expected, expected * 0.02 + 1e-9) << speed;
  }
}

// ---- The definition's keys.

std::string base_drive() { return read_file(ZARN_DRIVES_DIR "/constant-carrier-start.toml"); }

std::string with_tables(const std::string& tables) {
  std::string text = base_drive();
  text.insert(text.find("[[modes]]"), tables + "\n");
  return text;
}

TEST(SoundDefinition, TheLoaderRefusesWhatCannotSoundOneLineEach) {
  struct Case {
    const char* tables;
    const char* message;  // after "test.toml:LINE:COLUMN: "
  };
  const Case kCases[] = {
      {"[sound]\nsource = \"current\"", "sound.source: \"current\" is the motor's: give [motor]"},
      {"[motor]\nresistance = 0\ninductance = 1", "motor.resistance: must be from 0.000001 to 1000000"},
      {"[motor]\nresistance = 1\ninductance = 1e-10", "motor.inductance: must be from"},
      {"[motor]\nresistance = 1\ninductanse = 1", "motor.inductanse: unknown key: did you mean inductance?"},
      {"[gear]\nhz_per_speed = 200\nlevel_db = -20", "gear.hz_per_speed: the tone would reach 25948 Hz at the top speed (129.74)"},
      {"[gear]\nhz_per_speed = 10\nlevel_db = -1", "gear.level_db: the loudest sample could reach"},
      {"[gear]\nhz_per_speed = 10\nlevel_db = 3", "gear.level_db: must be from -120 to 0"},
      {"[cab]\nseed = 3", "cab.seed: seeds the rolling noise: give rolling_db too"},
      {"[cab]\n", "cab.lowpass_hz: give lowpass_hz, rolling_db or both"},
      {"[cab]\nlowpass_hz = 10", "cab.lowpass_hz: must be from 20 to 20000"},
      {"[cab]\nrolling_db = -3", "cab.rolling_db: the loudest sample could reach"},
  };
  for (const Case& c : kCases) {
    DriveDefinition drive;
    const std::string message = load_drive_definition(with_tables(c.tables), "test.toml", drive);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.tables << "\n  gave: " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  // The low-pass's overshoot counts: a gain of 2.1 (31500 at the loudest) fits without it, not with it.
  const auto loud = [](std::string text) {
    text.replace(text.find("effort_per_notch = 0.2"), 22, "effort_per_notch = 0.35");
    text.replace(text.find("full_speed = 130"), 16, "full_speed = 300");  // full power now tops out at 227
    return text.replace(text.find("\"signed-sqrt\""), 13, "\"linear\"");
  };
  DriveDefinition drive;
  EXPECT_EQ(load_drive_definition(loud(base_drive()), "test.toml", drive), "");
  EXPECT_NE(load_drive_definition(loud(with_tables("[cab]\nlowpass_hz = 800")), "test.toml", drive)
                .find("cab.lowpass_hz: the loudest sample could reach"),
            std::string::npos);
}

TEST(SoundDefinition, EveryExampleWritesBackToItself) {
  for (const char* name : {"line-voltage-constant-carrier", "motor-current-constant-carrier", "motor-current-gear-and-cab"}) {
    const DriveDefinition drive = load(read_file(std::string(ZARN_DRIVES_DIR "/") + name + ".toml"));
    EXPECT_TRUE(drive.sound_plan.active()) << name;
    EXPECT_EQ(load(write_drive_definition(drive)), drive) << name;
  }
  const DriveDefinition emf = load(with_tables("[motor]\nresistance = 2\ninductance = 0.01\nback_emf_per_hz = 3.5"));
  EXPECT_EQ(emf.sound.motor->back_emf_per_hz, 3.5);
  EXPECT_GT(emf.sound.max_fundamental_hz, 250);  // 1.975 × the top speed, 129.74
  EXPECT_EQ(load(write_drive_definition(emf)), emf);
}

// ---- The C library: switching while driving, and the signals.

using test::Drive;

Drive drive_of(const std::string& text) {
  zarn_drive* drive = nullptr;
  EXPECT_EQ(zarn_drive_create_from_definition(text.data(), text.size(), "test.toml", &drive, nullptr, 0), ZARN_OK);
  return Drive(drive);
}

std::vector<std::int16_t> ticks_of(zarn_drive* drive, int lever, int ticks) {
  std::vector<std::int16_t> samples;
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames;
  for (int t = 0; t < ticks; ++t) {
    EXPECT_EQ(zarn_drive_tick(drive, lever, frames.data()), ZARN_OK);
    samples.insert(samples.end(), frames.begin(), frames.end());
  }
  return samples;
}

TEST(SoundSwitch, WhatASwitchAsksIsCheckedAndTheDriveRunsOn) {
  const Drive all = drive_of(read_file(ZARN_DRIVES_DIR "/motor-current-gear-and-cab.toml"));
  const unsigned parts = ZARN_SOUND_MOTOR | ZARN_SOUND_GEAR | ZARN_SOUND_CAB;
  EXPECT_EQ(zarn_drive_sound_parts(all.get()), parts);
  EXPECT_EQ(zarn_drive_sound_source(all.get()), ZARN_SOURCE_CURRENT);
  EXPECT_EQ(zarn_drive_sound_playing(all.get()), parts);
  const Drive builtin(zarn_drive_create());
  struct Case {
    zarn_drive* drive;
    int source;
    unsigned parts;
    int code;
  };
  const Case kCases[] = {
      {all.get(), ZARN_SOURCE_CURRENT, ZARN_SOUND_GEAR, ZARN_ERROR_RANGE},  // no motor to hear
      {all.get(), 3, 0, ZARN_ERROR_RANGE},
      {all.get(), -1, 0, ZARN_ERROR_RANGE},
      {all.get(), ZARN_SOURCE_LEGS, 8, ZARN_ERROR_RANGE},
      {builtin.get(), ZARN_SOURCE_LEGS, ZARN_SOUND_GEAR, ZARN_ERROR_RANGE},  // a part it lacks
      {builtin.get(), ZARN_SOURCE_CURRENT, 0, ZARN_ERROR_RANGE},
      {nullptr, ZARN_SOURCE_LEGS, 0, ZARN_ERROR_NULL},
      {builtin.get(), ZARN_SOURCE_LINE, 0, ZARN_OK},
      {all.get(), ZARN_SOURCE_LINE, ZARN_SOUND_CAB, ZARN_OK},
  };
  for (const Case& c : kCases) EXPECT_EQ(zarn_drive_set_sound(c.drive, c.source, c.parts), c.code) << c.source << " " << c.parts;
  EXPECT_EQ(zarn_drive_sound_source(all.get()), ZARN_SOURCE_LINE);
  EXPECT_EQ(zarn_drive_sound_playing(all.get()), ZARN_SOUND_CAB);
}

// The example with everything, switched to the legs alone partway, sounds
// from then on as the same modes without [sound] do: tick for tick the same bytes.
TEST(SoundSwitch, TheLegsAloneAfterASwitchAreThePlainDrivesBytes) {
  const Drive all = drive_of(read_file(ZARN_DRIVES_DIR "/motor-current-gear-and-cab.toml"));
  const Drive plain = drive_of(base_drive());
  const std::vector<std::int16_t> heard = ticks_of(all.get(), -5, 30);
  EXPECT_NE(heard, ticks_of(plain.get(), -5, 30));
  ASSERT_EQ(zarn_drive_set_sound(all.get(), ZARN_SOURCE_LEGS, 0), ZARN_OK);
  EXPECT_EQ(ticks_of(all.get(), -5, 20), ticks_of(plain.get(), -5, 20));
}

// The carrier trace is what the legs were compared with: wherever the
// reference is clear of the carrier (by more than an edge's ramp of a few
// frames moves either), the leg is on above it and off below it, but for
// the band-limited edges' ripple. Through the
// triangle example's async start, its 9 pulses and the built-in's segments.
TEST(CInterface, TheCarrierTraceIsWhatTheLegsWereComparedWith) {
  const Drive drive = drive_of(read_file(ZARN_DRIVES_DIR "/classic-wide-pulse.toml"));
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames;
  std::vector<float> trace(ZARN_FRAMES_PER_TICK * ZARN_TRACE_CHANNELS);
  std::vector<float> signals(ZARN_FRAMES_PER_TICK * ZARN_SIGNAL_CHANNELS_MAX);
  EXPECT_EQ(zarn_drive_last_carrier_trace(drive.get(), trace.data(), trace.size()), ZARN_ERROR_NO_TICK);
  EXPECT_EQ(zarn_drive_last_carrier_trace(nullptr, trace.data(), trace.size()), ZARN_ERROR_NULL);
  int checked = 0;
  for (int t = 0; t < 400; ++t) {
    ASSERT_EQ(zarn_drive_tick(drive.get(), -5, frames.data()), ZARN_OK);
    if (t % 40 != 39) continue;
    ASSERT_EQ(zarn_drive_last_carrier_trace(drive.get(), trace.data(), trace.size() - 1), ZARN_ERROR_RANGE);
    ASSERT_EQ(zarn_drive_last_carrier_trace(drive.get(), trace.data(), trace.size()), ZARN_TRACE_CHANNELS);
    ASSERT_GT(zarn_drive_last_signals(drive.get(), signals.data(), signals.size()), 0);
    for (std::size_t n = 0; n < ZARN_FRAMES_PER_TICK; ++n) {
      const float* c = trace.data() + n * ZARN_TRACE_CHANNELS;
      ASSERT_EQ(c[9], -1) << "a comparison mode has no segment grid";
      for (int leg = 0; leg < 3; ++leg) {
        ASSERT_EQ(c[leg], c[3 + leg]) << "a two-level leg's second carrier is its own";
        const float level = signals[n * ZARN_SIGNAL_CHANNELS + static_cast<std::size_t>(leg)];
        const float clear = c[6 + leg] - c[leg];
        if (std::abs(clear) < 0.2F) continue;
        ASSERT_NEAR(level, clear > 0 ? 1.0F : 0.0F, 0.02F) << "tick " << t << " frame " << n << " leg " << leg;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 10 * 3 * ZARN_FRAMES_PER_TICK / 2);

  // The built-in's locked segments: references 0, the segment counting up from the tick's start.
  const Drive built_in = drive_of(base_drive());
  for (int t = 0; t < 300; ++t) ASSERT_EQ(zarn_drive_tick(built_in.get(), -5, frames.data()), ZARN_OK);
  ASSERT_EQ(zarn_drive_last_carrier_trace(built_in.get(), trace.data(), trace.size()), ZARN_TRACE_CHANNELS);
  float last = trace[9];
  EXPECT_GE(last, 0);
  for (std::size_t n = 0; n < ZARN_FRAMES_PER_TICK; ++n) {
    const float* c = trace.data() + n * ZARN_TRACE_CHANNELS;
    EXPECT_EQ(c[6], 0);
    EXPECT_TRUE(c[9] == last || c[9] == last + 1) << "frame " << n;
    last = c[9];
  }
  EXPECT_GT(last, trace[9]) << "the segments ran on through the tick";
}

// The default load's currents follow on from tick to tick when asked after
// each (no step at a tick's cut, as a restart from rest would make), are the
// same when asked twice, and sum to zero in the star.
TEST(CInterface, TheDefaultLoadsCurrentsCarryOnFromTickToTick) {
  const Drive drive = drive_of(read_file(ZARN_DRIVES_DIR "/classic-wide-pulse.toml"));
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames;
  std::vector<float> now(ZARN_FRAMES_PER_TICK * 3);
  std::vector<float> again(now.size());
  EXPECT_EQ(zarn_drive_default_load_currents(drive.get(), now.data(), now.size()), ZARN_ERROR_NO_TICK);
  float peak = 0;
  float biggest_cut = 0;
  float last_u = 0;
  for (int t = 0; t < 200; ++t) {
    ASSERT_EQ(zarn_drive_tick(drive.get(), -5, frames.data()), ZARN_OK);
    ASSERT_EQ(zarn_drive_default_load_currents(drive.get(), now.data(), now.size() - 1), ZARN_ERROR_RANGE);
    ASSERT_EQ(zarn_drive_default_load_currents(drive.get(), now.data(), now.size()), ZARN_OK);
    ASSERT_EQ(zarn_drive_default_load_currents(drive.get(), again.data(), again.size()), ZARN_OK);
    ASSERT_EQ(now, again) << "tick " << t;
    for (std::size_t n = 0; n < ZARN_FRAMES_PER_TICK; ++n) {
      ASSERT_NEAR(now[3 * n] + now[3 * n + 1] + now[3 * n + 2], 0, 1e-2);
      peak = std::max(peak, std::abs(now[3 * n]));
    }
    if (t > 0) biggest_cut = std::max(biggest_cut, std::abs(now[0] - last_u));
    last_u = now[3 * (ZARN_FRAMES_PER_TICK - 1)];
  }
  // A frame moves a 5 mH load's current by at most 1500 V / 5 mH / 44100 Hz = 6.8 A.
  EXPECT_LT(biggest_cut, 7) << "of a peak of " << peak << " A";
  EXPECT_GT(peak, 50);
}

class SignalsFile : public RenderProcess {};

// The float WAV's frames after its header (libsndfile writes a 44- or 80-byte one), as floats.
std::vector<float> wav_floats(const std::string& bytes, int channels, std::size_t frames) {
  const std::size_t size = frames * static_cast<std::size_t>(channels) * sizeof(float);
  const std::size_t data = bytes.find("data");
  EXPECT_NE(data, std::string::npos);
  EXPECT_GE(bytes.size(), data + 8 + size);
  std::vector<float> out(size / sizeof(float));
  std::memcpy(out.data(), bytes.data() + data + 8, size);
  return out;
}

// zarn-render --signals and the C library give the same values, and the sound
// the renderer writes is the library's, for a drive with every part.
TEST_F(SignalsFile, TheRenderersSignalsAndSoundAreTheLibrarys) {
  constexpr int kTicks = 90;  // through the free carrier's start into the locked 9 pulses
  const std::string drive_file = ZARN_DRIVES_DIR "/motor-current-gear-and-cab.toml";
  std::string output;
  ASSERT_EQ(run("--drive " + drive_file + " --lever=-5:90t -o {dir}/run.raw --signals {dir}/signals.wav -j 3", &output), 0)
      << output;
  const std::string raw = read_file(at("run.raw").string());
  const std::vector<float> file = wav_floats(read_file(at("signals.wav").string()), 9, kTicks * kFramesPerBuffer);

  const Drive drive = drive_of(read_file(drive_file));
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames;
  std::vector<float> signals(ZARN_FRAMES_PER_TICK * ZARN_SIGNAL_CHANNELS_MAX);
  EXPECT_EQ(zarn_drive_last_signals(drive.get(), signals.data(), signals.size()), ZARN_ERROR_NO_TICK);
  for (int t = 0; t < kTicks; ++t) {
    ASSERT_EQ(zarn_drive_tick(drive.get(), -5, frames.data()), ZARN_OK);
    ASSERT_EQ(std::memcmp(raw.data() + t * sizeof frames, frames.data(), sizeof frames), 0) << "tick " << t;
    ASSERT_EQ(zarn_drive_last_signals(drive.get(), signals.data(), signals.size() - 1), ZARN_ERROR_RANGE);
    ASSERT_EQ(zarn_drive_last_signals(drive.get(), signals.data(), signals.size()), 9);
    ASSERT_TRUE(std::equal(signals.begin(), signals.end(), file.begin() + t * static_cast<std::ptrdiff_t>(signals.size())))
        << "tick " << t;
  }
  // A drive without a motor has the six channels only, and the built-in's sound alone may be the output.
  ASSERT_EQ(run("--lever=-5:3t --signals {dir}/six.wav", &output), 0) << output;
  const std::string six = read_file(at("six.wav").string());
  std::uint16_t channels = 0;
  std::memcpy(&channels, six.data() + 22, sizeof channels);  // the fmt chunk's channel count
  EXPECT_EQ(channels, 6);
  EXPECT_EQ(wav_floats(six, 6, 3 * kFramesPerBuffer).size(), 3u * kFramesPerBuffer * 6);
  // The legs' levels (0 … 1) and the line voltages between them; the currents sum to 0.
  for (std::size_t n = 0; n < ZARN_FRAMES_PER_TICK; ++n) {
    const float* s = signals.data() + n * ZARN_SIGNAL_CHANNELS_MAX;
    for (int leg = 0; leg < 3; ++leg) ASSERT_TRUE(s[leg] >= 0 && s[leg] <= 1);
    ASSERT_NEAR(s[3], s[0] - s[1], 1e-6);
    ASSERT_NEAR(s[6] + s[7] + s[8], 0, 1e-3);
  }
}

// The three-level example through zarn-render --signals: each leg holds
// exactly 0, 0.5 and 1 of the link between its edges (a ramp lasts 4
// frames), the line voltage U − V -1, -0.5, 0, 0.5 and 1; through the
// unipolar start, the dipolar stage and the one pulse (from speed 90, about tick 590).
TEST_F(SignalsFile, AThreeLevelDrivesLegsReadTheirLevelsAsTheyAre) {
  constexpr int kTicks = 700;
  std::string output;
  ASSERT_EQ(run("--drive " ZARN_DRIVES_DIR "/three-level-unipolar-dipolar.toml --lever=-5:700t --signals {dir}/signals.wav",
                &output),
            0)
      << output;
  const std::size_t frames = kTicks * kFramesPerBuffer;
  const std::vector<float> file = wav_floats(read_file(at("signals.wav").string()), 6, frames);
  std::set<float> leg;
  std::set<float> line;
  for (std::size_t n = 4; n < frames; ++n) {
    const auto held = [&](std::size_t channel) {
      for (std::size_t k = n - 4; k < n; ++k) {
        if (file[k * 6 + channel] != file[n * 6 + channel]) return false;
      }
      return true;
    };
    if (held(0)) leg.insert(file[n * 6]);
    if (held(0) && held(1)) line.insert(file[n * 6] - file[n * 6 + 1]);
  }
  EXPECT_EQ(leg, (std::set<float>{0, 0.5f, 1}));
  EXPECT_EQ(line, (std::set<float>{-1, -0.5f, 0, 0.5f, 1}));
}

}  // namespace
}  // namespace zarn
