// The carrier-comparison models' fast path. The reference compares g at
// every frame; here a leg's g is evaluated only where its sign may change:
// within a piece |dg/dt| is at most the carrier's slope plus the reference's
// (m × 2π f / 44100 a frame when natural, 0 when regular), so from a point
// with value g every point closer than (|g| - margin) / bound has g's sign,
// and the frames up to there are passed over. The margin (1e-8 × (1 + m))
// is far above the rounding of g, so a frame passed over is one whose
// computed sign is the point's. Where the sign changes, the frame before is
// evaluated too and the edge placed from the two as the reference places it.
//
// Levels are whole numbers (0 to 5000) in both: steady runs between edges,
// each edge's ramp added as its difference from the steady level, so the
// order of the sums does not matter. The mix is the reference's: for whole
// levels ((V + 1.5 U) + 0.5 W) is exactly (3U + 2V + W) / 2.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "synth/comparison.hpp"
#include "synth/sound_model.hpp"

namespace zarn {

namespace {

using namespace comparison;
using sound_model::kSecondsPerFrame;

constexpr double kTwoPi = 6.283185307179586;

struct Scan {
  Track track;       // the last point evaluated; one from the buffer before (another request) bounds nothing here
  bool stale;        // frames after it were passed over (all of its sign), up to `last_frame`
  double last_frame;
  bool first;        // no point of this buffer evaluated yet
};

class Comparison {
 public:
  Comparison(const SynthRequest& request, double start_phase, const CarrierState& carrier)
      : plan_(plan_of(request, start_phase)),
        request_(request),
        carrier_(carrier),
        margin_(1e-8 * (1 + request.modulation)),
        reference_slope_(plan_.natural ? (kTwoPi * request.modulation) * (request.fundamental_hz * kSecondsPerFrame)
                                       : 0) {
    for (std::size_t leg = 0; leg < scans_.size(); ++leg) scans_[leg] = {track_from(carrier, leg), false, 0, true};
  }

  // Every edge of the buffer, leg by leg.
  void run() {
    constexpr double kFrames = kFramesPerBuffer;
    for (std::size_t leg = 0; leg < scans_.size(); ++leg) {
      Scan& scan = scans_[leg];
      Carrier walk(request_, plan_.leg_phase[leg], carrier_, kFramesPerBuffer);
      Piece last = walk.piece();
      for (bool more = true; more; more = walk.advance()) {
        const Piece& piece = walk.piece();
        const Piece* before = walk.previous();
        const double first = std::ceil(std::max(piece.begin, 0.0));
        const double last_frame = std::ceil(std::min(piece.end, kFrames)) - 1;
        const double bound = (std::abs(piece.slope) + reference_slope_) * (1 + 1e-6);
        if (piece.begin >= 0) {
          const double right = g_at(plan_, piece, leg, piece.begin);
          const double left = before != nullptr ? g_at_end(plan_, *before, leg) : right;
          if (scan.stale && (left > 0) != (scan.track.g > 0)) settle(scan, *before, leg);
          scan.stale = false;
          scan.first = false;
          visit(scan.track, piece.begin, left, right, edges_[leg]);
        }
        frames(scan, piece, leg, first, last_frame, bound);
        last = piece;
      }
      if (scan.stale) settle(scan, last, leg);
      if (leg == 0) walk.finish(after_);
    }
  }

  // Each leg's levels and the ramps that run on past the buffer.
  void render(std::array<std::array<std::int32_t, kFramesPerBuffer>, 3>* levels, const CarrierState& carrier) {
    const EdgeTable& table = edge_table();
    for (std::size_t leg = 0; leg < scans_.size(); ++leg) {
      EdgeRow& tail = tails_[leg];
      std::int32_t* level = levels != nullptr ? (*levels)[leg].data() : nullptr;
      std::int32_t steady = scans_[leg].track.start_on ? kLinkLevel : 0;
      std::int64_t from = 0;
      for (const Edge& edge : edges_[leg]) {
        const EdgeAt at = place(edge);
        const std::int64_t until = std::min<std::int64_t>(at.first, kFramesPerBuffer);
        if (level != nullptr) std::fill(level + from, level + until, steady);
        from = until;
        steady = at.rise ? kLinkLevel : 0;
      }
      if (level != nullptr) std::fill(level + from, level + kFramesPerBuffer, steady);
      for (const Edge& edge : edges_[leg]) {
        const EdgeAt at = place(edge);
        if (level == nullptr && at.first + kEdgeFrames <= kFramesPerBuffer) continue;
        const EdgeRow& ramp = table[at.phase];
        for (std::int64_t k = 0; k < kEdgeFrames; ++k) {
          const std::int64_t n = at.first + k;
          const std::int32_t step = ramp[static_cast<std::size_t>(k)] - kLinkLevel;
          const std::int32_t off = at.rise ? step : -step;
          if (n < kFramesPerBuffer) {
            if (level != nullptr) level[n] += off;
          } else {
            tail[static_cast<std::size_t>(n - kFramesPerBuffer)] += off;
          }
        }
      }
      if (carrier.compared && level != nullptr) {
        for (std::size_t k = 0; k < tail.size(); ++k) level[k] += carrier.tail[leg][k];
      }
    }
  }

  CarrierState after() const {
    return state_after(after_, {scans_[0].track, scans_[1].track, scans_[2].track}, kFramesPerBuffer, tails_);
  }

 private:
  // Evaluates the frame passed over last, of its sign: the point before a change.
  void settle(Scan& scan, const Piece& piece, std::size_t leg) {
    const double g = g_at(plan_, piece, leg, scan.last_frame);
    visit(scan.track, scan.last_frame, g, g, edges_[leg]);
    scan.stale = false;
  }

  void point(Scan& scan, const Piece& piece, std::size_t leg, double n) {
    const double g = g_at(plan_, piece, leg, n);
    visit(scan.track, n, g, g, edges_[leg]);
    scan.first = false;
  }

  // Frames first … last (whole numbers as doubles) of one piece.
  void frames(Scan& scan, const Piece& piece, std::size_t leg, double first, double last, double bound) {
    for (double k = first; k <= last;) {
      if (scan.first) {
        point(scan, piece, leg, k);
        k += 1;
        continue;
      }
      const double reach = scan.track.at + (std::abs(scan.track.g) - margin_) / bound;
      if (reach > last) {
        scan.stale = true;
        scan.last_frame = last;
        return;
      }
      if (!(reach > k)) {
        point(scan, piece, leg, k);
        k += 1;
        continue;
      }
      // Frames k up to reach keep the sign: the first that may not is ⌈reach⌉ (> k, <= last).
      const double at = std::ceil(reach);
      const double g = g_at(plan_, piece, leg, at);
      if ((g > 0) != (scan.track.g > 0)) point(scan, piece, leg, at - 1);
      visit(scan.track, at, g, g, edges_[leg]);
      scan.stale = false;
      k = at + 1;
    }
  }

  Plan plan_;
  const SynthRequest& request_;
  const CarrierState& carrier_;
  CarrierState after_;
  double margin_;
  double reference_slope_;  // |dr/dt| at the most, a frame
  std::array<Scan, 3> scans_;
  std::array<std::vector<Edge>, 3> edges_;
  std::array<EdgeRow, 3> tails_{};
};

}  // namespace

CarrierState synthesize_comparison_buffer(BufferFrames frames, const SynthRequest& request, double start_phase,
                                          const CarrierState& carrier) {
  check_comparison_request(request, start_phase);
  Comparison comparison(request, start_phase, carrier);
  comparison.run();
  std::array<std::array<std::int32_t, kFramesPerBuffer>, 3> levels;
  comparison.render(&levels, carrier);
  const double gain = request.gain;
  for (std::size_t n = 0; n < kFramesPerBuffer; ++n) {
    const std::int32_t u = levels[0][n];
    const std::int32_t v = levels[1][n];
    const std::int32_t w = levels[2][n];
    const double left = (static_cast<double>(3 * u + 2 * v + w) * 0.5) * gain;
    const double right = (static_cast<double>(u + 2 * v + 3 * w) * 0.5) * gain;
    frames[n] = {static_cast<std::int16_t>(static_cast<std::int32_t>(left)),
                 static_cast<std::int16_t>(static_cast<std::int32_t>(right))};
  }
  return comparison.after();
}

CarrierState comparison_link_levels(std::span<LegLevels, kFramesPerBuffer> levels, const SynthRequest& request,
                                    double start_phase, const CarrierState& carrier) {
  check_comparison_request(request, start_phase);
  Comparison comparison(request, start_phase, carrier);
  comparison.run();
  std::array<std::array<std::int32_t, kFramesPerBuffer>, 3> steps;
  comparison.render(&steps, carrier);
  for (std::size_t n = 0; n < kFramesPerBuffer; ++n) {
    for (std::size_t leg = 0; leg < steps.size(); ++leg) levels[n][leg] = steps[leg][n] / static_cast<double>(kLinkLevel);
  }
  return comparison.after();
}

// The state alone: the edges, and the ramps of those near the buffer's end.
CarrierState next_comparison_state(const SynthRequest& request, double start_phase, const CarrierState& carrier) {
  check_comparison_request(request, start_phase);
  Comparison comparison(request, start_phase, carrier);
  comparison.run();
  comparison.render(nullptr, carrier);
  return comparison.after();
}

}  // namespace zarn
