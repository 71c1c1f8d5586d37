#include "render/inverter_views.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "synth/leg_levels.hpp"

namespace zarn {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr ViewBox kBox{0, 0, kWidth, kHeight};

// A comparison request's signals from phase 0, tick after tick, as the run makes them.
InverterWindow window_of(const SynthRequest& request) {
  InverterWindow window;
  window.request = request;
  window.carrier_hz = carrier_hz(request);
  const auto ticks = static_cast<std::size_t>(kViewLookahead / kFramesPerBuffer + 1);
  window.levels.resize(ticks * kFramesPerBuffer);
  window.traces.resize(ticks * kFramesPerBuffer);
  window.currents.resize(ticks * kFramesPerBuffer);
  SynthState state;
  for (std::size_t t = 0; t < ticks; ++t) {
    const std::size_t at = t * kFramesPerBuffer;
    tick_carrier_trace(std::span<CarrierTrace, kFramesPerBuffer>(&window.traces[at], kFramesPerBuffer), request,
                       state.phase, state.carrier);
    state = tick_leg_levels(std::span<LegLevels, kFramesPerBuffer>(&window.levels[at], kFramesPerBuffer), request,
                            state.phase, state.carrier);
  }
  return window;
}

SynthRequest triangle(double hz, int pulses, double m) {
  SynthRequest request{};
  request.fundamental_hz = hz;
  request.segments_per_cycle = pulses;
  request.pulses = pulses;
  request.modulation = m;
  request.gain = 1;
  request.pwm = PwmModel::kTriangle;
  return request;
}

// A painted view's pixels.
struct Painted {
  SurfacePtr surface = make_image(kWidth, kHeight);
  std::vector<SpectrumLabel> labels;

  template <class Paint>
  explicit Painted(Paint&& paint) {
    const CairoPtr cr = make_context(surface.get());
    paint(cr.get());
    check_drawn(cr.get());
    cairo_surface_flush(surface.get());
  }
  std::array<int, 3> rgb(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get());
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<int>(p >> 16 & 0xff), static_cast<int>(p >> 8 & 0xff), static_cast<int>(p & 0xff)};
  }
  bool is(int x, int y, Rgb colour, int tolerance) const {
    const auto c = rgb(x, y);
    return std::abs(c[0] - colour.r * 255) <= tolerance && std::abs(c[1] - colour.g * 255) <= tolerance &&
           std::abs(c[2] - colour.b * 255) <= tolerance;
  }
};

// Distance from a point to the hexagon's outline, in pixels (corners at radius r, one on +α).
double off_hexagon(double x, double y, double r) {
  double best = 1e9;
  for (int i = 0; i < 6; ++i) {
    const double a0 = std::numbers::pi / 3 * i;
    const double a1 = std::numbers::pi / 3 * (i + 1);
    const double x0 = r * std::cos(a0), y0 = r * std::sin(a0);
    const double x1 = r * std::cos(a1), y1 = r * std::sin(a1);
    const double t = std::clamp(((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / (r * r), 0.0, 1.0);
    best = std::min(best, std::hypot(x - (x0 + t * (x1 - x0)), y - (y0 + t * (y1 - y0))));
  }
  return best;
}

TEST(HexagonView, ASquareWaveVisitsTheSixCornersAlongTheOutlineOnly) {
  // One pulse a cycle at m = 10: each leg high for half the cycle, six steps.
  const InverterWindow window = window_of(triangle(20, 1, 10));
  const Painted painted([&](cairo_t* cr) { paint_hexagon(cr, kBox, window); });
  const HexagonScale s = hexagon_scale(kBox);
  const double corner = 2.0 / 3 * s.unit;
  std::array<bool, 6> touched{};
  int drawn = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (!painted.is(x, y, kTrajectoryColour, 40)) continue;
      ++drawn;
      const double dx = x + 0.5 - s.cx;
      const double dy = s.cy - (y + 0.5);
      EXPECT_LT(off_hexagon(dx, dy, corner), 3) << "inside the hexagon at " << x << ", " << y;
      for (int i = 0; i < 6; ++i) {
        const double a = std::numbers::pi / 3 * i;
        if (std::hypot(dx - corner * std::cos(a), dy - corner * std::sin(a)) < 3) touched[static_cast<std::size_t>(i)] = true;
      }
    }
  }
  EXPECT_GT(drawn, 50);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(touched[static_cast<std::size_t>(i)]) << "corner " << i;
}

TEST(HexagonView, ASineReferenceInTheLinearRangeTracesACircleOfRadiusHalfM) {
  for (const double m : {0.4, 0.8}) {
    SCOPED_TRACE("m " + std::to_string(m));
    // 21 pulses at 20 Hz: a 420 Hz carrier, whose period's mean follows the fundamental.
    const InverterWindow window = window_of(triangle(20, 21, m));
    const Painted painted([&](cairo_t* cr) { paint_hexagon(cr, kBox, window); });
    const HexagonScale s = hexagon_scale(kBox);
    std::vector<double> radii;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (painted.is(x, y, kTrajectoryColour, 40)) radii.push_back(std::hypot(x + 0.5 - s.cx, y + 0.5 - s.cy));
      }
    }
    ASSERT_GT(radii.size(), 100u);
    std::sort(radii.begin(), radii.end());
    const double expected = m / 2 * s.unit;  // a leg's mean is (1 + m sin) / 2 of the link
    EXPECT_NEAR(radii[radii.size() / 2] / expected, 1, 0.05);
    // A circle, not a hexagon or a cloud: nearly all of it within 10 % of the radius.
    EXPECT_GT(radii[radii.size() / 20] / expected, 0.9);
    EXPECT_LT(radii[radii.size() * 19 / 20] / expected, 1.1);
  }
}

TEST(LegsView, AThreePulseModeShowsThreePulsesOfEachLegACycle) {
  const InverterWindow window = window_of(triangle(20, 3, 0.8));
  ASSERT_TRUE(shown_cycle(window).whole);
  const Painted painted([&](cairo_t* cr) { paint_legs(cr, kBox, window); });
  for (int leg = 0; leg < 3; ++leg) {
    SCOPED_TRACE("leg " + std::to_string(leg));
    const ViewBox row = stacked_row(kBox, leg);
    // A column is high where the level's line runs along the row's top and not its bottom.
    std::vector<bool> high;
    for (int x = static_cast<int>(row.x) + 2; x < static_cast<int>(row.x + row.w) - 2; ++x) {
      const auto white = [&](double y) { return painted.is(x, static_cast<int>(y), kLegColour, 30); };
      const bool top = white(row.y) || white(row.y - 1);
      const bool bottom = white(row.y + row.h) || white(row.y + row.h - 1);
      if (top != bottom) high.push_back(top);
    }
    int rises = 0;
    for (std::size_t i = 1; i < high.size(); ++i) rises += high[i] && !high[i - 1] ? 1 : 0;
    // The cycle wraps round: a pulse cut by its start counts once.
    if (high.front() && !high.back()) ++rises;
    EXPECT_EQ(rises, 3);
  }
}

TEST(SpectrumView, NamesTheFundamentalAndTheSidebandsWhereTheLineHasThem) {
  // 15 pulses at 40 Hz: the carrier at 600 Hz, which the line voltage cancels, its sidebands at 520 and 680 Hz.
  const InverterWindow window = window_of(triangle(40, 15, 0.8));
  std::vector<SpectrumLabel> labels;
  const Painted painted([&](cairo_t* cr) { labels = paint_line_spectrum(cr, kBox, window); });
  const double high = spectrum_high_hz(window);
  const auto find = [&](const char* name) {
    const auto it = std::find_if(labels.begin(), labels.end(), [&](const SpectrumLabel& l) { return l.name == name; });
    return it == labels.end() ? nullptr : &*it;
  };
  // The curve's highest point (smallest y) in a run of columns.
  const auto top = [&](double x0, double x1) {
    int best = kHeight;
    for (int x = static_cast<int>(x0); x <= static_cast<int>(x1); ++x) {
      for (int y = 0; y < kHeight; ++y) {
        const auto c = painted.rgb(x, y);
        if (c[0] > 150 && c[1] < 120 && c[2] < 120) {  // the curve's red
          best = std::min(best, y);
          break;
        }
      }
    }
    return best;
  };
  const struct {
    const char* name;
    double hz;
  } kLines[] = {{"f", 40}, {"fc", 600}, {"fc\u22122f", 520}, {"fc+2f", 680}, {"2fc\u2212f", 1160}, {"2fc+f", 1240}};
  for (const auto& line : kLines) {
    const SpectrumLabel* label = find(line.name);
    ASSERT_NE(label, nullptr) << line.name;
    EXPECT_DOUBLE_EQ(label->hz, line.hz);
    EXPECT_NEAR(label->x, spectrum_x(kBox, line.hz, high), 1e-9);
    // The name's ink just above the plot at its frequency.
    bool ink = false;
    for (int y = 22; y < 75 && !ink; ++y) {
      for (int dx = -3; dx <= 3; ++dx) ink = ink || painted.rgb(static_cast<int>(label->x) + dx, y)[1] > 200;
    }
    EXPECT_TRUE(ink) << line.name;
  }
  // The line has its lines where they are named: a peak standing 8 px above the curve either side.
  const double hz_px = (kBox.w - 16) / high;
  for (const char* name : {"f", "fc\u22122f", "fc+2f"}) {
    const double x = find(name)->x;
    const int peak = top(x - 2, x + 2);
    EXPECT_LT(peak + 8, top(x + 8 * hz_px + 2, x + 16 * hz_px)) << name;
    if (x - 16 * hz_px > kBox.x + 8) {
      EXPECT_LT(peak + 8, top(x - 16 * hz_px, x - 8 * hz_px - 2)) << name;
    }
  }
}

TEST(CarrierTrace, GivesTheComparedCarrierAndReferencesAndTheSegmentGrid) {
  // Triangle, 3 pulses locked: leg U's carrier peaks 6 times a cycle and its reference is m sin.
  const SynthRequest request = triangle(20, 3, 0.8);
  std::array<CarrierTrace, kFramesPerBuffer> trace{};
  tick_carrier_trace(trace, request, 0, CarrierState{});
  int peaks = 0;
  for (std::size_t n = 1; n + 1 < trace.size(); ++n) {
    const double c = trace[n].carrier[0];
    peaks += (c > trace[n - 1].carrier[0]) != (trace[n + 1].carrier[0] > c) ? 1 : 0;
    EXPECT_GE(c, -1);
    EXPECT_LE(c, 1);
  }
  EXPECT_EQ(peaks, 6);
  EXPECT_NEAR(trace[551].reference[0], 0.8, 1e-4);   // a quarter cycle: 551.25 frames
  EXPECT_NEAR(trace[551].reference[1], -0.4, 1e-3);  // V a third of a cycle on: m sin(210°) at 0.25 + 1/3
  EXPECT_EQ(trace[0].segment, -1);

  // Three levels, unipolar: the sub-legs' carriers are c/2 + 1/2 (0 … 1) and c/2 - 1/2 (-1 … 0).
  SynthRequest three = request;
  three.levels = 3;
  tick_carrier_trace(trace, three, 0, CarrierState{});
  for (std::size_t n = 0; n < trace.size(); n += 97) {
    EXPECT_GE(trace[n].carrier[0], 0);
    EXPECT_DOUBLE_EQ(trace[n].carrier[0] - trace[n].second_carrier[0], 1);
  }

  SynthRequest segments{};
  segments.fundamental_hz = 20;
  segments.segments_per_cycle = 9;
  segments.modulation = 0.5;
  segments.gain = 1;
  tick_carrier_trace(trace, segments, 0.5, CarrierState{});
  EXPECT_EQ(trace[0].segment, 4);               // ⌊0.5 × 9⌋
  EXPECT_EQ(trace[kFramesPerBuffer - 1].segment, 13);  // a whole cycle later, 0.5 + 2204 / 2205
}

}  // namespace
}  // namespace zarn
