#include "synth/synthesizer.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "synth/pulse_table.hpp"
#include "synth/sound_model.hpp"

namespace zarn {

namespace {

using namespace sound_model;

// The entry for a count c of samples since an anchor, c truncated toward
// zero. A count of 16 or more, or of -1 or less, is past the ramp and gives the
// steady level. Comparing before converting keeps a huge or non-finite count
// (a fundamental close to 0) well defined.
double ramp_level(const EdgeTable& table, double c) {
  if (c > -1.0 && c < kRampSamples) return table[static_cast<std::size_t>(static_cast<int>(c))];
  return table[kRampSamples];
}

// Level of one leg in one frame from its snapped position x in the segment
// and the segment's duty t. The counts are measured from the anchors
// 0.5 ∓ t/2, the edges of the unmodulated pulse, while on/off uses t × m.
double leg_level(double x, double t, double m, double f, double nd) {
  const double d = std::abs(x - 0.5) + std::abs(x - 0.5);
  const double w = t * m;
  if (d <= w) {
    return ramp_level(edge_rise_table, ramp_count(x + t * 0.5, f, nd));
  }
  if (w > 0) {
    // Before the centre the last fall anchor lies in the previous segment.
    const double shifted = x > 0.5 ? x : x + 1;
    return ramp_level(edge_fall_table, ramp_count(shifted - t * 0.5, f, nd));
  }
  return 0;
}

std::string describe(double value) { return std::to_string(value); }

}  // namespace

void check_request(const SynthRequest& request, double start_phase) {
  if (request.segments_per_cycle < 1) {
    throw std::invalid_argument("segments per cycle must be at least 1, not " +
                                std::to_string(request.segments_per_cycle));
  }
  if (!(std::isfinite(request.fundamental_hz) && request.fundamental_hz > 0)) {
    throw std::invalid_argument("fundamental frequency must be positive and finite, not " +
                                describe(request.fundamental_hz));
  }
  if (!(start_phase >= 0 && start_phase < 1)) {
    throw std::invalid_argument("start phase must lie in [0, 1), not " + describe(start_phase));
  }
  if (!(std::isfinite(request.modulation) && request.modulation >= 0)) {
    throw std::invalid_argument("modulation must be finite and not negative, not " + describe(request.modulation));
  }
  if (!(std::abs(request.gain) <= kMaxGain)) {
    throw std::invalid_argument("gain must lie within ±32767/15000, not " + describe(request.gain));
  }
}

double next_phase(double start_phase, double fundamental_hz) {
  return std::fmod((fundamental_hz * kBufferSeconds) + start_phase, 1.0);
}

double reference_leg_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                            double start_phase) {
  check_request(request, start_phase);
  const PulseTable& table = get_pulse_table(request.segments_per_cycle);
  const double nd = request.segments_per_cycle;
  const double m = request.modulation;
  const double f = request.fundamental_hz;

  // Legs U, V, W, a third of a cycle apart; each sum rounded once for the whole buffer.
  const std::array<double, 3> leg_start{start_phase, start_phase + kOneThird, start_phase + kTwoThirds};

  for (int n = 0; n < kFramesPerBuffer; ++n) {
    const double g = f * (n * kSecondsPerFrame);  // cycles advanced since the buffer's start
    LegLevels& level = levels[static_cast<std::size_t>(n)];
    for (std::size_t leg = 0; leg < leg_start.size(); ++leg) {
      const double y = std::fmod(leg_start[leg] + g, 1.0) * nd;
      double segment;
      double x = std::modf(y, &segment);
      if (x / f < kSnapToZero) {
        x = 0;
      } else if (x <= kSnapFloor) {
        x = kSnapFloor;
      }
      const double t = table[static_cast<std::size_t>(segment)];
      level[leg] = leg_level(x, t, m, f, nd);
    }
  }
  return next_phase(start_phase, f);
}

double synthesize_buffer_reference(BufferFrames frames, const SynthRequest& request, double start_phase) {
  std::array<LegLevels, kFramesPerBuffer> levels;
  const double next = reference_leg_levels(levels, request, start_phase);
  const double gain = request.gain;
  for (std::size_t n = 0; n < levels.size(); ++n) {
    frames[n] = mixed_frame(levels[n], gain);
  }
  return next;
}

}  // namespace zarn
