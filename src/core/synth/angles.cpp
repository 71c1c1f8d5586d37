#include "synth/angles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "synth/comparison.hpp"
#include "synth/sound_model.hpp"

namespace zarn {

namespace {

using comparison::Edge;
using comparison::EdgeAt;
using comparison::EdgeRow;
using comparison::kEdgeFrames;
using comparison::kLinkLevel;
using comparison::Track;

constexpr double kDegreesPerCycle = 360;

constexpr std::size_t kMaxToggles = 4 * kMaxAngles + 2;  // in a cycle
using Toggles = std::array<double, kMaxToggles>;

// Leg U's toggles in one cycle, as fractions of it, ascending: 0, each a,
// each 180 − a, 1/2, each 180 + a, each 360 − a. Returns their count.
std::size_t toggles_of(const SynthRequest& request, Toggles& toggles) {
  const auto k = static_cast<std::size_t>(request.angle_count);
  std::size_t n = 0;
  toggles[n++] = 0;
  for (std::size_t i = 0; i < k; ++i) toggles[n++] = request.angles[i] / kDegreesPerCycle;
  for (std::size_t i = k; i-- > 0;) toggles[n++] = (180 - request.angles[i]) / kDegreesPerCycle;
  toggles[n++] = 0.5;
  for (std::size_t i = 0; i < k; ++i) toggles[n++] = (180 + request.angles[i]) / kDegreesPerCycle;
  for (std::size_t i = k; i-- > 0;) toggles[n++] = (360 - request.angles[i]) / kDegreesPerCycle;
  return n;
}

// A leg's levels frame by frame as its edges arrive in time order: each
// edge's ramp over its 4 frames, its full step after them. Pending ramps and
// steps sit in rings of 8 frames: an edge's lie within 5 frames of the next
// one to write, whose first frame is never before it.
class LegWriter {
 public:
  // `add`: onto the levels there (a three-level leg's second sub-leg), else in their place.
  LegWriter(std::span<LegLevels> levels, std::size_t leg, std::int32_t base, bool add = false)
      : levels_(levels), leg_(leg), base_(base), add_(add) {}

  void carry(const std::array<std::int32_t, kEdgeFrames>& tail) {
    for (std::size_t k = 0; k < tail.size(); ++k) window_[k] += tail[k];
    busy_ = kEdgeFrames - 1;
  }

  void edge(const EdgeAt& at, const comparison::EdgeTable& table) {
    write_until(at.first);
    const EdgeRow& ramp = table[at.phase];
    for (std::size_t k = 0; k < ramp.size(); ++k) {
      window_[static_cast<std::size_t>(at.first + static_cast<std::int64_t>(k)) & kRing] += at.rise ? ramp[k] : -ramp[k];
    }
    step_[static_cast<std::size_t>(at.first + kEdgeFrames) & kRing] += at.rise ? kLinkLevel : -kLinkLevel;
    busy_ = at.first + kEdgeFrames;
  }

  // Frames up to the span's end, then the ramps running on past it, less
  // the level the leg ends at.
  std::array<std::int32_t, kEdgeFrames> finish(std::int32_t end_level) {
    const auto frames = static_cast<std::int64_t>(levels_.size());
    write_until(frames);
    std::array<std::int32_t, kEdgeFrames> tail{};
    for (std::size_t k = 0; k < tail.size(); ++k, ++n_) tail[k] = next_level() - end_level;
    return tail;
  }

 private:
  static constexpr std::size_t kRing = 7;

  std::int32_t next_level() {
    const auto i = static_cast<std::size_t>(n_) & kRing;
    base_ += step_[i];
    step_[i] = 0;
    const std::int32_t level = base_ + window_[i];
    window_[i] = 0;
    return level;
  }

  void write_until(std::int64_t end) {
    const auto frames = static_cast<std::int64_t>(levels_.size());
    const std::int64_t stop = std::min(end, frames);
    // Ramps and steps pending up to frame `busy_`; past it the level holds.
    for (; n_ < stop && n_ <= busy_; ++n_) put(next_level());
    const auto held = static_cast<double>(base_);
    for (; n_ < stop; ++n_) put(held);
  }

  void put(double level) {
    double& at = levels_[static_cast<std::size_t>(n_)][leg_];
    at = add_ ? at + level : level;
  }

  std::span<LegLevels> levels_;
  std::size_t leg_;
  std::int32_t base_;
  bool add_;
  std::int64_t n_ = 0;
  std::int64_t busy_ = -1;  // the last frame with a ramp or a step pending
  std::array<std::int32_t, kRing + 1> window_{};
  std::array<std::int32_t, kRing + 1> step_{};
};

// What a (sub-)leg follows of the pattern p. Two levels: p. Three levels,
// the leg the mean of two sub-legs: the upper is p in the first half-cycle
// and 0 in the second, the lower 1 in the first and p in the second, so the
// leg is between 1/2 and 1 while p's half-wave is high, between 0 and 1/2
// while it is low. `at`: the last toggle at or before the instant.
enum class Gate { kPattern, kUpper, kLower };
bool gated(Gate gate, bool pattern, double at) {
  const bool first_half = at < 0.5;
  if (gate == Gate::kUpper) return first_half && pattern;
  if (gate == Gate::kLower) return first_half || pattern;
  return pattern;
}

}  // namespace

void check_angle_request(const SynthRequest& request, double start_phase) {
  if (request.pwm != PwmModel::kAngles) throw std::invalid_argument("an angle pattern needs pwm kAngles");
  if (request.angle_count < 1 || request.angle_count > static_cast<std::int32_t>(kMaxAngles)) {
    throw std::invalid_argument("an angle pattern holds 1 to 32 angles, not " + std::to_string(request.angle_count));
  }
  double before = 0;
  for (std::int32_t i = 0; i < request.angle_count; ++i) {
    const double a = request.angles[static_cast<std::size_t>(i)];
    if (!(a > 0 && a < 90 && a >= before)) {
      throw std::invalid_argument("angles must not descend and lie in (0, 90) degrees, not " + std::to_string(a));
    }
    before = a;
  }
  if (!(std::isfinite(request.fundamental_hz) && request.fundamental_hz > 0 && request.fundamental_hz < kMaxCarrierHz)) {
    throw std::invalid_argument("fundamental frequency must lie in (0, 11025) Hz, not " +
                                std::to_string(request.fundamental_hz));
  }
  if (!(start_phase >= 0 && start_phase < 1)) {
    throw std::invalid_argument("start phase must lie in [0, 1), not " + std::to_string(start_phase));
  }
  if (!(std::abs(request.gain) <= kMaxGain)) {
    throw std::invalid_argument("gain must lie within ±32767/15000, not " + std::to_string(request.gain));
  }
  if (request.levels != 2 && request.levels != 3) {
    throw std::invalid_argument("an inverter's legs have 2 or 3 levels, not " + std::to_string(request.levels));
  }
}

CarrierState angle_leg_levels(std::span<LegLevels> levels, const SynthRequest& request, double start_phase,
                              const CarrierState& carrier) {
  check_angle_request(request, start_phase);
  const auto frames = static_cast<double>(levels.size());
  const double frames_per_cycle = static_cast<double>(kSampleRate) / request.fundamental_hz;
  Toggles toggles;
  const std::size_t count = toggles_of(request, toggles);
  // The legs' phases at the buffer's start: V a third of a cycle on from U, W two thirds, as in every model.
  const std::array<double, 3> leg_phase{start_phase, start_phase + sound_model::kOneThird,
                                        start_phase + sound_model::kTwoThirds};
  const bool odd = request.angle_count % 2 != 0;
  const comparison::EdgeTable& table = comparison::edge_table();

  // One set of three (sub-)legs, its tracks and tails carried in `from`'s last_g and tail.
  const auto run_set = [&](Gate gate, const CarrierState& from_state, bool add) {
    std::array<Track, 3> tracks{};
    std::array<EdgeRow, 3> tails{};
    for (std::size_t leg = 0; leg < 3; ++leg) {
      const double phi = leg_phase[leg] - sound_model::floor_of(leg_phase[leg]);
      // The pattern's level at phi: the toggles up to it (inclusive) from the level just before 0.
      const auto passed =
          static_cast<std::size_t>(std::upper_bound(toggles.begin(), toggles.begin() + count, phi) - toggles.begin());
      bool pattern = odd == (passed % 2 == 0);  // just before 0: high for an odd k (just after: low)
      bool level = gated(gate, pattern, toggles[passed - 1]);
      const Track from = comparison::track_from(from_state, leg);
      const bool start_on = from.has ? from.start_on : level;
      LegWriter writer(levels, leg, start_on ? kLinkLevel : 0, add);
      if (from_state.compared) writer.carry(from_state.tail[leg]);
      if (level != start_on) writer.edge(comparison::place(Edge{0, level}), table);
      // Every toggle after phi, cycle after cycle, until the span's end.
      for (double cycle = 0;; ++cycle) {
        std::size_t i = cycle == 0 ? passed : 0;
        for (; i < count; ++i) {
          const double t = ((cycle + toggles[i]) - phi) * frames_per_cycle;
          if (!(t < frames)) break;
          pattern = !pattern;
          const bool now = gated(gate, pattern, toggles[i]);
          if (now == level) continue;
          level = now;
          writer.edge(comparison::place(Edge{t, level}), table);
        }
        if (i < count) break;
      }
      tails[leg] = writer.finish(level ? kLinkLevel : 0);
      // The leg's level carried on as a comparison's last point, at the span's last frame: +1 on, -1 off.
      tracks[leg] = {true, level, frames - 1, level ? 1.0 : -1.0};
    }
    // No carrier runs: a free one after this begins anew, as after a locked buffer; the draws carry on.
    CarrierState after;
    after.draws = carrier.draws;
    return comparison::state_after(after, tracks, static_cast<std::int64_t>(levels.size()), tails);
  };
  if (request.levels != 3) return run_set(Gate::kPattern, carrier, false);
  const CarrierState upper = run_set(Gate::kUpper, carrier, false);
  const CarrierState lower = run_set(Gate::kLower, comparison::second_set(carrier), true);
  for (LegLevels& level : levels) {
    for (double& leg : level) leg *= 0.5;
  }
  return comparison::joined(upper, lower);
}

CarrierState synthesize_angle_buffer(BufferFrames frames, const SynthRequest& request, double start_phase,
                                     const CarrierState& carrier) {
  std::array<LegLevels, kFramesPerBuffer> levels;
  const CarrierState after = angle_leg_levels(levels, request, start_phase, carrier);
  // Between edges the legs hold their levels: a frame like the one before has its sample.
  frames[0] = sound_model::mixed_frame(levels[0], request.gain);
  for (std::size_t n = 1; n < frames.size(); ++n) {
    frames[n] = levels[n] == levels[n - 1] ? frames[n - 1] : sound_model::mixed_frame(levels[n], request.gain);
  }
  return after;
}

}  // namespace zarn
