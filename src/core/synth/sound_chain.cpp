#include "synth/sound_chain.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "synth/free_carrier.hpp"
#include "synth/sound_model.hpp"

namespace zarn {

namespace {

constexpr double kFrameRate = kSampleRate;  // frames per second, as a double
constexpr double kFullScale = 32767;     // a sample's largest value
constexpr double kLoudestMix = 3 * sound_model::kOnLevel;  // the legs' mix at gain 1: 15000
constexpr double kLineScale = 3;         // U - V (up to 5000) times this reaches the mix's 15000
constexpr double kGearPeak = 1.5;        // sin θ + sin 2θ / 2 stays within 1.5 (its peak is 1.299)
constexpr double kLn10Over20 = 0.11512925464970229;  // ln 10 / 20: dB to a natural exponent
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSinThird = 0.8660254037844386;  // sin(2π/3) = √3/2
constexpr int kImpulseFrames = 1 << 17;  // 3 s: the low-pass's response at 20 Hz has fallen by e^-270 by then
constexpr double kBoundMargin = 1.000001;  // the sum of |h| rounded up, over the float sum's error

// e^x from plain arithmetic, the same bits everywhere: x = k ln 2 + r with
// |r| at most ln 2 / 2, a Taylor polynomial in r to the 16th power
// (truncated after 3e-19 of the value), scaled by 2^k exactly. For x up to
// 709 (the plans ask at most e^0); 0 below -746.
double exp_plain(double x) {
  constexpr double kLn2 = 0.6931471805599453;
  constexpr double kBelowSmallest = -746;  // e^-746 is under half the smallest double
  if (x < kBelowSmallest) return 0;
  const double k = std::round(x / kLn2);
  const double r = x - k * kLn2;
  double p = 1;
  for (int i = 16; i >= 1; --i) p = 1 + (r * p) / i;
  return std::ldexp(p, static_cast<int>(k));
}

double decibels(double db) { return kFullScale * exp_plain(db * kLn10Over20); }

// A noise value in [-1, 1) from the seed and the draw's number (from 1): a splitmix64 step.
double noise_value(std::uint64_t seed, std::uint64_t draw) {
  std::uint64_t x = seed + draw * 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0) * 2 - 1;  // 53 bits, 2^-53
}

// One low-pass step, direct form I: y = b0 x + b1 x1 + b2 x2 - a2 y2 - a1 y1,
// summed in that order: the last output's term comes last, so a frame waits
// on the one before for one product and one difference.
double lowpass_step(const std::array<double, 5>& c, std::array<double, 4>& s, double x) {
  const double y = ((((c[0] * x) + (c[1] * s[0])) + (c[2] * s[1])) - (c[4] * s[3])) - (c[3] * s[2]);
  s = {x, s[0], y, s[2]};
  return y;
}

// A Butterworth low-pass (Q = 1/√2) by the bilinear transform, its cut-off
// prewarped: K = tan(π fc / 44100).
std::array<double, 5> butterworth(double hz) {
  double sine;
  double cosine;
  free_carrier::sincos_cycles(hz / (2 * kFrameRate), sine, cosine);
  const double k = sine / cosine;
  const double kk = k * k;
  const double norm = 1 / ((1 + kSqrt2 * k) + kk);
  const double b0 = kk * norm;
  return {b0, 2 * b0, b0, (2 * (kk - 1)) * norm, ((1 - kSqrt2 * k) + kk) * norm};
}

double impulse_l1(const std::array<double, 5>& c) {
  std::array<double, 4> s{};
  double sum = 0;
  for (int n = 0; n < kImpulseFrames; ++n) sum += std::abs(lowpass_step(c, s, n == 0 ? 1.0 : 0.0));
  return sum * kBoundMargin;
}

// A motor's frame: the phase voltages (the leg's level less the floating
// star point's, less the back-EMF) into each phase's current.
struct MotorStep {
  double a;
  double b;
  double volts;
  double emf;  // peak volts this tick: back_emf_per_hz × f
  double step_sin;
  double step_cos;  // the EMF's turn a frame, 2π f / 44100
  double emf_sin;
  double emf_cos;  // U's EMF phase now

  MotorStep(const SoundPlan& plan, const TickSound& tick)
      : a(plan.current_decay), b(plan.amps_per_volt), volts(plan.volts_per_level),
        emf(plan.emf_per_hz * tick.fundamental_hz), step_sin(0), step_cos(1), emf_sin(0), emf_cos(1) {
    if (emf > 0) {
      free_carrier::sincos_cycles(tick.fundamental_hz / kFrameRate, step_sin, step_cos);
      free_carrier::sincos_cycles(tick.phase, emf_sin, emf_cos);
    }
  }

  template <bool kEmf>
  void frame(const LegLevels& l, double& iu, double& iv) {
    const double star = ((l[0] + l[1]) + l[2]) / 3;  // the floating star point's level
    double eu = 0;
    double ev = 0;
    if constexpr (kEmf) {
      eu = emf * emf_sin;
      ev = emf * ((emf_sin * -0.5) + (emf_cos * kSinThird));  // sin(θ + 2π/3)
      const double turned = (emf_sin * step_cos) + (emf_cos * step_sin);
      emf_cos = (emf_cos * step_cos) - (emf_sin * step_sin);
      emf_sin = turned;
    }
    iu = (a * iu) + (b * (((l[0] - star) * volts) - eu));
    iv = (a * iv) + (b * (((l[1] - star) * volts) - ev));
  }
};

}  // namespace

SoundPlan plan_sound(const SoundDefinition& sound, SoundParts parts, double full_speed) {
  SoundPlan plan;
  plan.source = sound.source;
  if (sound.motor && parts.motor) {
    const MotorDefinition& m = *sound.motor;
    plan.motor = true;
    plan.current_decay = exp_plain(-(m.resistance / (m.inductance * kFrameRate)));
    plan.amps_per_volt = (1 - plan.current_decay) / m.resistance;
    plan.volts_per_level = m.dc_link_volts / sound_model::kOnLevel;
    const double largest_emf = m.back_emf_per_hz * sound.max_fundamental_hz;
    plan.sample_per_amp = kLoudestMix / ((((2.0 / 3) * m.dc_link_volts) + largest_emf) / m.resistance);
    plan.emf_per_hz = m.back_emf_per_hz;
  }
  if (sound.gear && parts.gear) {
    plan.gear = true;
    plan.gear_hz_per_speed = sound.gear->hz_per_speed;
    plan.gear_amplitude = decibels(sound.gear->level_db);
  }
  if (sound.cab && parts.cab) {
    const CabDefinition& cab = *sound.cab;
    if (cab.lowpass_hz > 0) {
      plan.lowpass = true;
      plan.lowpass_coefficients = butterworth(cab.lowpass_hz);
    }
    if (cab.rolling) {
      plan.rolling = true;
      plan.rolling_amplitude = decibels(cab.rolling_db);
      plan.inv_full_speed = 1 / full_speed;
      plan.seed = cab.seed;
    }
  }
  return plan;
}

double loudest_sample(const SoundPlan& plan, double max_gain) {
  // Every source's loudest is the mix's: the line's 3 × 5000 and the
  // current's scale reach 15000 × |gain|, and no more (a phase's current is a
  // running weighted mean of its voltages over R, each at most 2/3 of the
  // link plus the largest back-EMF).
  const double peak = kLoudestMix * max_gain + kGearPeak * plan.gear_amplitude + plan.rolling_amplitude;
  return plan.lowpass ? peak * impulse_l1(plan.lowpass_coefficients) : peak;
}

SoundState motor_currents(std::span<PhaseCurrents, kFramesPerBuffer> currents,
                          std::span<const LegLevels, kFramesPerBuffer> levels, const TickSound& tick,
                          const SoundPlan& plan, const SoundState& state) {
  SoundState next = state;
  double iu = state.current[0];
  double iv = state.current[1];
  MotorStep motor(plan, tick);
  for (std::size_t n = 0; n < kFramesPerBuffer; ++n) {
    if (motor.emf > 0) {
      motor.frame<true>(levels[n], iu, iv);
    } else {
      motor.frame<false>(levels[n], iu, iv);
    }
    currents[n] = {iu, iv, -(iu + iv)};
  }
  next.current = {iu, iv};
  return next;
}


namespace {

// What a tick's frames are made with, besides the levels.
struct TickChain {
  double gain;
  double gear_amplitude;
  double step_sin, step_cos;  // the tone's turn a frame
  double rolling;             // the noise's peak this tick
  MotorStep motor;
};

// One tick's frames for one combination of the plan's parts, each branch
// decided before the loop. The state's values live in locals through it.
template <SoundSource kSource, bool kMotor, bool kGear, bool kRolling, bool kLowpass, bool kCurrents>
void shape_frames(StereoFrame* frames, const LegLevels* levels, PhaseCurrents* currents, const TickChain& t,
                  const SoundPlan& plan, SoundState& state, double tone_sin, double tone_cos) {
  double iu = state.current[0];
  double iv = state.current[1];
  MotorStep motor = t.motor;
  const bool emf = motor.emf > 0;
  const double scale = plan.sample_per_amp;
  const double gain = t.gain;
  std::uint64_t draws = state.draws;
  const std::uint64_t seed = plan.seed;
  const std::array<double, 5> c = plan.lowpass_coefficients;
  std::array<double, 4> low_left = state.lowpass[0];
  std::array<double, 4> low_right = state.lowpass[1];
  for (std::size_t n = 0; n < kFramesPerBuffer; ++n) {
    const LegLevels& l = levels[n];
    if constexpr (kMotor) {
      if (emf) {
        motor.frame<true>(l, iu, iv);
      } else {
        motor.frame<false>(l, iu, iv);
      }
      if constexpr (kCurrents) currents[n] = {iu, iv, -(iu + iv)};
    }
    double left;
    double right;
    if constexpr (kSource == SoundSource::kLegs) {
      sound_model::mix_legs(l, gain, left, right);
    } else if constexpr (kSource == SoundSource::kLine) {
      left = ((l[0] - l[1]) * kLineScale) * gain;
      right = ((l[1] - l[2]) * kLineScale) * gain;
    } else {
      left = (iu * scale) * gain;
      right = (iv * scale) * gain;
    }
    if constexpr (kGear) {
      const double tone = t.gear_amplitude * (tone_sin * (1 + tone_cos));  // sin θ + sin 2θ / 2
      left += tone;
      right += tone;
      const double turned = (tone_sin * t.step_cos) + (tone_cos * t.step_sin);
      tone_cos = (tone_cos * t.step_cos) - (tone_sin * t.step_sin);
      tone_sin = turned;
    }
    if constexpr (kRolling) {
      left += t.rolling * noise_value(seed, ++draws);
      right += t.rolling * noise_value(seed, ++draws);
    }
    if constexpr (kLowpass) {
      left = lowpass_step(c, low_left, left);
      right = lowpass_step(c, low_right, right);
    }
    frames[n] = {sound_model::to_sample(left), sound_model::to_sample(right)};
  }
  state.current = {iu, iv};
  state.draws = draws;
  state.lowpass = {low_left, low_right};
}

using ShapeFrames = void (*)(StereoFrame*, const LegLevels*, PhaseCurrents*, const TickChain&, const SoundPlan&,
                             SoundState&, double, double);

// Every combination, indexed source × 32 + motor × 16 + gear × 8 + rolling × 4 + low-pass × 2 + currents.
template <std::size_t... I>
constexpr std::array<ShapeFrames, sizeof...(I)> shape_table(std::index_sequence<I...>) {
  return {&shape_frames<static_cast<SoundSource>(I / 32), (I & 16) != 0, (I & 8) != 0, (I & 4) != 0, (I & 2) != 0,
                        (I & 1) != 0>...};
}
constexpr auto kShapeFrames = shape_table(std::make_index_sequence<96>());

SoundState shape(BufferFrames frames, std::span<const LegLevels, kFramesPerBuffer> levels, const TickSound& tick,
                 const SoundPlan& plan, const SoundState& state, PhaseCurrents* currents) {
  SoundState next = state;
  // The gear's tone turns by a fixed angle a frame within the tick: a rotation
  // from the tick's start phase, the phase itself carried as cycles.
  TickChain t{tick.gain, 0, 0, 1, 0, MotorStep(plan, tick)};
  double tone_sin = 0;
  double tone_cos = 1;
  if (plan.gear) {
    const double gear_hz = plan.gear_hz_per_speed * tick.speed;
    const double gear_step = gear_hz / kFrameRate;  // cycles a frame
    t.gear_amplitude = plan.gear_amplitude * std::min(gear_hz / kGearFadeHz, 1.0);
    free_carrier::sincos_cycles(gear_step, t.step_sin, t.step_cos);
    free_carrier::sincos_cycles(state.gear_phase, tone_sin, tone_cos);
    const double ahead = state.gear_phase + gear_step * kFramesPerBuffer;
    next.gear_phase = ahead - std::floor(ahead);
  }
  if (plan.rolling) t.rolling = plan.rolling_amplitude * std::min(tick.speed * plan.inv_full_speed, 1.0);
  const std::size_t index = static_cast<std::size_t>(plan.source) * 32 + (plan.motor ? 16 : 0) + (plan.gear ? 8 : 0) +
                            (plan.rolling ? 4 : 0) + (plan.lowpass ? 2 : 0) + (currents != nullptr ? 1 : 0);
  kShapeFrames[index](frames.data(), levels.data(), currents, t, plan, next, tone_sin, tone_cos);
  return next;
}

}  // namespace

SoundState shape_tick(BufferFrames frames, std::span<const LegLevels, kFramesPerBuffer> levels,
                      const TickSound& tick, const SoundPlan& plan, const SoundState& state,
                      std::span<PhaseCurrents, kFramesPerBuffer> currents) {
  return shape(frames, levels, tick, plan, state, plan.motor ? currents.data() : nullptr);
}

SoundState shape_tick(BufferFrames frames, std::span<const LegLevels, kFramesPerBuffer> levels,
                      const TickSound& tick, const SoundPlan& plan, const SoundState& state) {
  return shape(frames, levels, tick, plan, state, nullptr);
}

}  // namespace zarn
