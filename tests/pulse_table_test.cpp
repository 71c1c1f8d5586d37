#include "synth/pulse_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace zarn {
namespace {

constexpr int kDriveSegmentCounts[] = {2, 6, 10, 18, 30, 54};

TEST(PulseTable, TwoSegmentsAreHalfEach) {
  // The second is one unit in the last place above 0.5: sin(2π) is not quite 0.
  EXPECT_EQ(build_pulse_table(2), (PulseTable{0.5, 0.5000000000000001}));
}

TEST(PulseTable, SixSegmentsMatchTheClosedForm) {
  // The offset is about 0.4135, so the six values are roughly 0.0865, 0.5, 0.9135 and then the
  // same mirrored.
  const double offset = 3 * std::sqrt(3.0) / (4 * 3.141592653589793);
  const double expected[] = {0.5 - offset, 0.5, 0.5 + offset, 0.5 + offset, 0.5, 0.5 - offset};
  const PulseTable table = build_pulse_table(6);
  ASSERT_EQ(table.size(), 6u);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_NEAR(table[i], expected[i], 1e-15) << "segment " << i;
}

TEST(PulseTable, TenAndFiftyFourSegmentsToFourDecimals) {
  const double ten[] = {0.0323, 0.2109, 0.5000, 0.7891, 0.9677, 0.9677, 0.7891, 0.5000, 0.2109, 0.0323};
  const PulseTable table = build_pulse_table(10);
  ASSERT_EQ(table.size(), 10u);
  // Half a unit in the fourth decimal, so a value passes when it rounds to the one listed.
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_NEAR(table[i], ten[i], 0.00005) << "segment " << i;

  const PulseTable async = build_pulse_table(54);
  EXPECT_NEAR(async.front(), 0.0011, 0.00005);
  EXPECT_NEAR(async.back(), 0.0011, 0.00005);
  // Segments 26 and 27 are the middle pair of 54, where the table peaks.
  EXPECT_NEAR(async[26], 0.9989, 0.00005);
  EXPECT_NEAR(async[27], 0.9989, 0.00005);
}

// Entries whose sines a C library rounds the wrong way (glibc here; MinGW's
// and Emscripten's at others): the table must hold the ones from the exact
// sine rounded to the nearest double, computed apart in 60-digit decimals.
// The difference b - sin b cancels, so 1 ulp of a sine is hundreds here.
TEST(PulseTable, EntriesComeFromCorrectlyRoundedSines) {
  struct Case {
    int segments;
    int entry;
    double expected;
  };
  constexpr Case kCases[] = {
      {39, 0, 0x1.1b22e53373058p-9},  {39, 1, 0x1.ed49ad5216025p-7}, {49, 11, 0x1.cedeb0db249eep-2},
      {51, 7, 0x1.974ad5da464eep-3},  {78, 2, 0x1.4f73283befe9dp-7}, {98, 21, 0x1.9e24bf5643285p-2},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(build_pulse_table(c.segments)[static_cast<std::size_t>(c.entry)], c.expected)
        << "N = " << c.segments << ", entry " << c.entry;
  }
}

TEST(PulseTable, EveryDriveTableIsSymmetricWithMeanOneHalf) {
  for (const int n : kDriveSegmentCounts) {
    const PulseTable table = build_pulse_table(n);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(n));
    // A mean of one half means the sum is N / 2, for example 27 for 54 segments.
    EXPECT_NEAR(std::accumulate(table.begin(), table.end(), 0.0), n / 2.0, 1e-13) << "N = " << n;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(table[i], table[n - 1 - i], 1e-13) << "N = " << n << ", segment " << i;
      EXPECT_GT(table[i], 0.0);
      EXPECT_LT(table[i], 1.0);
    }
  }
}

TEST(PulseTableCache, BuildsOncePerSegmentCountAndKeepsEveryTableInPlace) {
  const PulseTable& six = get_pulse_table(6);
  // A copy, because comparing the reference with itself later could not show that its contents had
  // changed.
  const std::vector<double> six_contents = six;
  const PulseTable& ten = get_pulse_table(10);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(&get_pulse_table(6), &six);
    EXPECT_EQ(&get_pulse_table(10), &ten);
  }
  for (const int n : kDriveSegmentCounts) {
    EXPECT_EQ(get_pulse_table(n), build_pulse_table(n)) << "N = " << n;
  }
  // Asked again after the loop has requested all six counts: storage that moved its tables as it
  // grew would fail here.
  EXPECT_EQ(&get_pulse_table(6), &six);
  EXPECT_EQ(six, six_contents);
}

}  // namespace
}  // namespace zarn
