#pragma once

// The walk of the carrier-comparison models' fast path, shared by its two-level
// and three-level buffers (kernel_comparison.cpp, kernel_three_level.cpp). The
// method is kernel_comparison.cpp's opening comment.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "synth/comparison.hpp"
#include "synth/leg_levels.hpp"
#include "synth/sound_model.hpp"

namespace zarn::comparison_walk {

using namespace comparison;
using sound_model::kSecondsPerFrame;

constexpr double kTwoPi = 6.283185307179586;

// ⌈v⌉, exactly, without a library call (plain x86-64 has no rounding instruction).
inline double ceil_of(double v) { return -sound_model::floor_of(-v); }

// `count` copies of `value` from `at`: the first written, then copied in doublings.
template <class T>
void fill_run(T* at, std::size_t count, T value) {
  constexpr std::size_t kCopied = 16;  // up to this many, one by one
  for (std::size_t k = 0; k < std::min(count, kCopied); ++k) at[k] = value;
  for (std::size_t done = kCopied; done < count;) {
    const std::size_t more = std::min(done, count - done);
    std::memcpy(at + done, at, more * sizeof(T));
    done += more;
  }
}

struct Scan {
  Track track;       // the last point evaluated; one from the buffer before (another request) bounds nothing here
  bool stale;        // frames after it were passed over (all of its sign), up to `last_frame`
  double last_frame;
  bool first;        // no point of this buffer evaluated yet
};

// What the edges leave in a buffer, leg by leg as they come in time order:
// each ramp's difference from the steady level (0 or 5000) after its edge,
// and where a leg's steady level flips. Frame flags: bit `leg` a flip of
// that leg there, kOnRamp a ramp's frame; a frame with neither has every
// leg at its steady level, as the frame before it has or did after its flips.
constexpr std::uint8_t kOnRamp = 8;
using Ramps = std::array<std::array<std::int16_t, kFramesPerBuffer>, 3>;

struct LegOut {
  bool render = false;               // false: only the tail is kept
  std::int16_t* ramp = nullptr;      // the leg's row of Ramps
  std::uint8_t* flags = nullptr;
  std::uint8_t flip = 0;             // this leg's flip bit
  EdgeRow tail{};
  const EdgeTable* table = &edge_table();

  void operator()(const Edge& edge) {
    constexpr std::int64_t kFrames = kFramesPerBuffer;
    // Without levels only a ramp that runs past the buffer matters: one from before frame 2200 ends in it.
    if (!render && edge.at < kFrames - kEdgeFrames - 1) return;
    const EdgeAt at = place(edge);
    const EdgeRow& row = (*table)[at.phase];
    const std::int32_t sign = at.rise ? 1 : -1;
    if (render && at.first + kEdgeFrames <= kFrames) {
      // The whole ramp in the buffer, as most are.
      const auto first = static_cast<std::size_t>(at.first);
      flags[first] ^= flip;
      for (std::size_t k = 0; k < kEdgeFrames; ++k) {
        ramp[first + k] = static_cast<std::int16_t>(ramp[first + k] + sign * (row[k] - kLinkLevel));
        flags[first + k] |= kOnRamp;
      }
      return;
    }
    if (render && at.first < kFrames) flags[at.first] ^= flip;
    for (std::int64_t k = 0; k < kEdgeFrames; ++k) {
      const std::int64_t n = at.first + k;
      const std::int32_t off = sign * (row[static_cast<std::size_t>(k)] - kLinkLevel);
      if (n >= kFrames) {
        tail[static_cast<std::size_t>(n - kFrames)] += off;
      } else if (render) {
        ramp[n] = static_cast<std::int16_t>(ramp[n] + off);
        flags[n] |= kOnRamp;
      }
    }
  }
};

class Comparison {
 public:
  // With `render`, the ramps and flags for levels(); without, the state alone.
  // `map`: a three-level sub-leg set's carriers (none: the legs' own).
  Comparison(const SynthRequest& request, double start_phase, const CarrierState& carrier, bool render,
             const CarrierMap* map = nullptr)
      : plan_(plan_of(request, start_phase)),
        request_(request),
        carrier_(carrier),
        map_(map),
        margin_(1e-8 * (1 + request.modulation)),
        reference_slope_(plan_.natural ? (kTwoPi * request.modulation) * (request.fundamental_hz * kSecondsPerFrame)
                                       : 0) {
    for (std::size_t leg = 0; leg < scans_.size(); ++leg) {
      scans_[leg] = {track_from(carrier, leg), false, 0, true};
      if (render) ramps_[leg].fill(0);
      outs_[leg].render = render;
      outs_[leg].ramp = ramps_[leg].data();
      outs_[leg].flags = flags_.data();
      outs_[leg].flip = static_cast<std::uint8_t>(1u << leg);
    }
  }

  // Every edge of the buffer, leg by leg.
  void run() {
    for (std::size_t leg = 0; leg < scans_.size(); ++leg) {
      Carrier walk(request_, plan_.leg_phase[leg], carrier_, kFramesPerBuffer);
      Piece last = walk.piece();
      for (bool more = true; more; more = walk.advance()) {
        if (map_ == nullptr) {
          piece(leg, walk.piece(), walk.previous());
          last = walk.piece();
          continue;
        }
        const Piece now = mapped(walk.piece(), *map_);
        Piece mapped_before{};
        const Piece* before = walk.previous();
        if (before != nullptr) {
          mapped_before = mapped(*before, *map_);
          before = &mapped_before;
        }
        piece(leg, now, before);
        last = now;
      }
      if (scans_[leg].stale) settle(scans_[leg], last, leg);
      if (leg == 0) walk.finish(after_);
    }
  }

  // One piece of one leg's carrier: its first peak, then its frames.
  void piece(std::size_t leg, const Piece& piece, const Piece* before) {
    constexpr double kFrames = kFramesPerBuffer;
    Scan& scan = scans_[leg];
    const double first = ceil_of(std::max(piece.begin, 0.0));
    const double last_frame = ceil_of(std::min(piece.end, kFrames)) - 1;
    // The least |dg/dt| when g is monotone in the piece (one change of sign at the most).
    double least = std::abs(piece.slope) * (1 - 1e-6) - reference_slope_ * (1 + 1e-6);
    if (!(least > 1e-6) && plan_.natural) least = monotone_margin(piece, leg);
    if (piece.begin >= 0) {
      // One reference value at the peak, for both sides (a natural one is continuous).
      const double r = plan_.natural ? cached_natural(leg, piece.begin) : 0;
      const double right = (plan_.natural ? r : piece.held) - piece.c_begin;
      const double left = before == nullptr ? right : (plan_.natural ? r : before->held) - before->c_end;
      if (scan.stale && (left > 0) != (scan.track.g > 0)) settle(scan, *before, leg);
      scan.stale = false;
      scan.first = false;
      visit(scan.track, piece.begin, left, right, outs_[leg]);
    }
    if (least > 1e-6) {
      monotone_frames(scan, piece, leg, first, last_frame);
    } else {
      frames(scan, piece, leg, first, last_frame, bound_of(piece));
    }
  }

  // Each frame's levels, frame by frame in runs: for a run of frames with
  // no flag, `run(n, count, u, v, w)` once with the steady levels; for a
  // frame on a ramp, `frame(n, u, v, w)`. Call after run().
  template <class Run, class Frame>
  void levels(Run&& run, Frame&& frame) {
    if (carrier_.compared) {
      for (std::size_t leg = 0; leg < ramps_.size(); ++leg) {
        for (std::size_t k = 0; k < kEdgeFrames; ++k) {
          ramps_[leg][k] = static_cast<std::int16_t>(ramps_[leg][k] + carrier_.tail[leg][k]);
          flags_[k] |= kOnRamp;
        }
      }
    }
    std::fill(flags_.begin() + kFramesPerBuffer, flags_.end(), kOnRamp);  // stops every run
    std::array<std::int32_t, 3> steady{};
    for (std::size_t leg = 0; leg < steady.size(); ++leg) steady[leg] = scans_[leg].track.start_on ? kLinkLevel : 0;
    for (std::size_t n = 0; n < kFramesPerBuffer;) {
      const std::uint8_t flag = flags_[n];
      if (flag == 0) {
        // The next flag, eight frames at a time (the padding past the buffer is flagged).
        std::size_t until = n + 1;
        for (std::uint64_t word = 0;; until += sizeof word) {
          std::memcpy(&word, flags_.data() + until, sizeof word);
          if (word != 0) break;
        }
        while (flags_[until] == 0) ++until;
        run(n, until - n, steady[0], steady[1], steady[2]);
        n = until;
        continue;
      }
      for (std::size_t leg = 0; leg < steady.size(); ++leg) {
        if ((flag & (1u << leg)) != 0) steady[leg] = kLinkLevel - steady[leg];
      }
      frame(n, steady[0] + ramps_[0][n], steady[1] + ramps_[1][n], steady[2] + ramps_[2][n]);
      ++n;
    }
  }

  CarrierState after() const {
    const std::array<EdgeRow, 3> tails{outs_[0].tail, outs_[1].tail, outs_[2].tail};
    return state_after(after_, {scans_[0].track, scans_[1].track, scans_[2].track}, kFramesPerBuffer, tails);
  }

 private:
  // Evaluates the frame passed over last, of its sign: the point before a change.
  void settle(Scan& scan, const Piece& piece, std::size_t leg) {
    const double g = g_at(plan_, piece, leg, scan.last_frame);
    visit(scan.track, scan.last_frame, g, g, outs_[leg]);
    scan.stale = false;
  }

  // The natural reference at a peak: a piece's end is the next one's start.
  double cached_natural(std::size_t leg, double t) {
    if (!(cached_at_[leg] == t)) {
      cached_at_[leg] = t;
      cached_r_[leg] = natural_at(plan_, leg, t);
    }
    return cached_r_[leg];
  }

  // g on the left of the piece's end, as g_at_end gives it.
  double end_value(const Piece& piece, std::size_t leg) {
    return (plan_.natural ? cached_natural(leg, piece.end) : piece.held) - piece.c_end;
  }

  // When the reference is steeper than the carrier somewhere, g is still
  // monotone where r' never reaches c': r' = 2π m f cos(2π u) a frame, and
  // the straight lines of the reference's sine have slopes within the
  // cosine's range over the piece's phases, one table step wider either
  // side. Returns the least |r' - c'| in the piece (bounds padded by 1e-6),
  // or 0 where it may vanish.
  double monotone_margin(const Piece& piece, std::size_t leg) const {
    constexpr double kStep = 1.0 / kSineSteps;
    const double a = plan_.leg_phase[leg] + plan_.f * (piece.begin * kSecondsPerFrame) - kStep;
    const double b = plan_.leg_phase[leg] + plan_.f * (piece.end * kSecondsPerFrame) + kStep;
    if (!(b - a < 1)) return 0;  // within a cycle each extreme of the cosine lies in it at most once
    const double cos_a = reference_sine(*plan_.sine, a + 0.25);
    const double cos_b = reference_sine(*plan_.sine, b + 0.25);
    double low = std::min(cos_a, cos_b) - 1e-6;
    double high = std::max(cos_a, cos_b) + 1e-6;
    if (sound_model::floor_of(b) > sound_model::floor_of(a)) high = 1;          // a crest of the cosine
    if (sound_model::floor_of(b - 0.5) > sound_model::floor_of(a - 0.5)) low = -1;  // a trough
    const double slope = piece.slope;
    const double r_high = reference_slope_ * high * (high > 0 ? 1 + 1e-6 : 1 - 1e-6);
    const double r_low = reference_slope_ * low * (low < 0 ? 1 + 1e-6 : 1 - 1e-6);
    if (r_high < slope) return (slope - r_high) * (1 - 1e-6);
    if (r_low > slope) return (r_low - slope) * (1 - 1e-6);
    return 0;
  }

  // Frames first … last of a piece in which g is monotone: its sign changes
  // once at the most, so the far end's value says whether it does, the chord
  // to it says about where, and once past the change (by more than the
  // margin) every frame after keeps the new sign.
  void monotone_frames(Scan& scan, const Piece& piece, std::size_t leg, double first, double last) {
    double k = first;
    if (k > last) return;
    if (scan.first) {
      point(scan, piece, leg, k);
      k += 1;
      if (k > last) return;
    }
    // The far end: the piece's end when in the buffer, else the buffer's last frame.
    const bool end_in = piece.end < kFramesPerBuffer;
    const double end_at = end_in ? piece.end : last;
    const double end_g = end_in ? end_value(piece, leg) : g_at(plan_, piece, leg, last);
    const bool was = scan.track.g > 0;
    const auto finish = [&] {
      if (end_in) {
        scan.stale = true;
        scan.last_frame = last;
      } else {
        visit(scan.track, last, end_g, end_g, outs_[leg]);
      }
    };
    if ((end_g > 0) == was) {
      if (std::min(std::abs(scan.track.g), std::abs(end_g)) > margin_) return finish();
      return frames(scan, piece, leg, k, last, bound_of(piece));  // an end within the margin of 0
    }
    // The first frame of the new sign, from the chord's guess.
    const double guess = scan.track.at + (end_at - scan.track.at) * (scan.track.g / (scan.track.g - end_g));
    double n = std::clamp(ceil_of(guess), k, last + 1);
    const auto changed = [&](double g) { return (g > 0) != was; };
    if (n - 1 >= k && n <= last) {
      // The guess's pair at once (the two evaluations overlap): right as a rule.
      const double before = g_at(plan_, piece, leg, n - 1);
      const double at = g_at(plan_, piece, leg, n);
      if (!changed(before) && changed(at)) {
        visit(scan.track, n - 1, before, before, outs_[leg]);
        return past_change(scan, piece, leg, n, at, last, finish);
      }
    }
    double g = n <= last ? g_at(plan_, piece, leg, n) : 0;
    if (n <= last && changed(g)) {
      // Down while the frame before has changed too.
      while (n - 1 >= k) {
        const double before = g_at(plan_, piece, leg, n - 1);
        if (!changed(before)) {
          visit(scan.track, n - 1, before, before, outs_[leg]);
          break;
        }
        n -= 1;
        g = before;
      }
    } else {
      // Up to the first changed frame, or past the last.
      double before = n <= last ? g : 0;
      bool have_before = n <= last;
      if (!have_before && n - 1 >= k) {
        before = g_at(plan_, piece, leg, n - 1);
        have_before = true;
        n -= 1;
      }
      for (;;) {
        if (have_before) visit(scan.track, n, before, before, outs_[leg]);
        n += 1;
        if (n > last) break;
        before = g_at(plan_, piece, leg, n);
        have_before = true;
        if (changed(before)) {
          g = before;
          break;
        }
      }
      if (n > last) {
        // Every frame keeps the old sign: the change is at the end, as the next piece's start finds.
        scan.stale = false;
        return;
      }
    }
    past_change(scan, piece, leg, n, g, last, finish);
  }

  // The first frame n of the new sign, value g: then the frames after it.
  template <class Finish>
  void past_change(Scan& scan, const Piece& piece, std::size_t leg, double n, double g, double last,
                   const Finish& finish) {
    visit(scan.track, n, g, g, outs_[leg]);
    if (n == last) return;
    if (std::abs(g) > margin_) return finish();
    frames(scan, piece, leg, n + 1, last, bound_of(piece));  // a frame within the margin of 0
  }

  // |dg/dt| at the most in a piece, a frame.
  double bound_of(const Piece& piece) const { return (std::abs(piece.slope) + reference_slope_) * (1 + 1e-6); }

  void point(Scan& scan, const Piece& piece, std::size_t leg, double n) {
    const double g = g_at(plan_, piece, leg, n);
    visit(scan.track, n, g, g, outs_[leg]);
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
      const double at = ceil_of(reach);
      const double g = g_at(plan_, piece, leg, at);
      if ((g > 0) != (scan.track.g > 0)) point(scan, piece, leg, at - 1);
      visit(scan.track, at, g, g, outs_[leg]);
      scan.stale = false;
      k = at + 1;
    }
  }

  Plan plan_;
  const SynthRequest& request_;
  const CarrierState& carrier_;
  const CarrierMap* map_;
  CarrierState after_;
  double margin_;
  double reference_slope_;  // |dr/dt| at the most, a frame
  std::array<Scan, 3> scans_;
  std::array<LegOut, 3> outs_;
  Ramps ramps_;  // zeroed when rendering
  std::array<std::uint8_t, kFramesPerBuffer + 8> flags_{};
  std::array<double, 3> cached_at_{-1e300, -1e300, -1e300};
  std::array<double, 3> cached_r_{};
};

// A three-level buffer: each leg's two sub-legs' levels summed (0 to
// 10000, twice the leg's level), and the state after it.
using LevelSums = std::array<std::array<std::int32_t, kFramesPerBuffer>, 3>;
CarrierState three_level_sums(LevelSums& sums, const SynthRequest& request, double start_phase,
                              const CarrierState& carrier);

// The state alone of a three-level buffer.
CarrierState three_level_state(const SynthRequest& request, double start_phase, const CarrierState& carrier);

// A three-level buffer's sound.
CarrierState three_level_frames(BufferFrames frames, const SynthRequest& request, double start_phase,
                                const CarrierState& carrier);

}  // namespace zarn::comparison_walk
