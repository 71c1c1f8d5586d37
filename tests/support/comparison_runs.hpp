#pragma once

// What the carrier-comparison tests, two-level and three-level, run alike: a
// request's legs over whole ticks, and a run cut into pieces against the run whole.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "synth/synthesizer.hpp"

namespace zarn::test {

// Each leg's level (fraction of the link) over `ticks` buffers of one request, its state carried.
inline std::vector<LegLevels> link_levels(const SynthRequest& request, int ticks, double phase = 0) {
  std::vector<LegLevels> levels;
  CarrierState state;
  std::array<LegLevels, kFramesPerBuffer> buffer;
  for (int t = 0; t < ticks; ++t) {
    state = comparison_link_levels(buffer, request, phase, state);
    levels.insert(levels.end(), buffer.begin(), buffer.end());
    phase = next_phase(phase, request.fundamental_hz);
  }
  return levels;
}

// A request whose fundamental is at rest (its run's time all in the
// carrier's units): 9000 frames from phase 0.4 made whole and made in pieces
// of 1 to 4000 frames (mid-ramp, mid-period, mid-jump), the state carried
// between them, give the same frames and end state.
inline void expect_a_cut_run_is_the_whole_run(const SynthRequest& request) {
  std::vector<StereoFrame> whole(9000);
  const CarrierState end = synthesize_comparison_reference(whole, request, 0.4, {});
  std::vector<StereoFrame> cut(whole.size());
  CarrierState state;
  std::size_t from = 0;
  for (const std::size_t length : {1, 3, 700, 2205, 17, 2, 4000, 2072}) {
    state = synthesize_comparison_reference(std::span(cut).subspan(from, length), request, 0.4, state);
    from += length;
  }
  ASSERT_EQ(from, whole.size());
  EXPECT_EQ(state, end);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    ASSERT_TRUE(whole[n] == cut[n]) << "frame " << n;
  }
}

}  // namespace zarn::test
