#include "render/plot.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/render_process.hpp"

namespace zarn {
namespace {

struct Png {
  explicit Png(const std::filesystem::path& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;

  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  // Luminance 0 (black) to 255 (white) of the pixel at (x, y).
  double luminance(double x, double y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
    const auto pixel = reinterpret_cast<const std::uint32_t*>(row)[static_cast<std::ptrdiff_t>(x)];
    return 0.299 * ((pixel >> 16) & 0xff) + 0.587 * ((pixel >> 8) & 0xff) + 0.114 * (pixel & 0xff);
  }

  cairo_surface_t* surface;
};

using Plot = RenderProcess;

TEST_F(Plot, IsTheSizeAsked) {
  const struct {
    const char* options;
    int width, height;
  } kCases[] = {
      {"", 1600, 900}, {"--plot-size 1000x640", 1000, 640}, {"--plot-size 2400x1600 --plot-scale log", 2400, 1600}};
  for (const auto& c : kCases) {
    ASSERT_EQ(run("--lever=-5:1s --plot {dir}/p.png " + std::string(c.options)), 0) << c.options;
    const Png png(at("p.png"));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), c.width) << c.options;
    EXPECT_EQ(png.height(), c.height) << c.options;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"p.png"});
}

// From standstill at full power the asynchronous steps change every few
// ticks; in each, the sound has lines at the multiples of the carrier
// segment rate (segments × fundamental: the step's note / 2), and little
// between them. The picture must show them dark where the trace says.
TEST_F(Plot, SpectrogramShowsTheCarrierLinesOfEachAsynchronousStep) {
  ASSERT_EQ(run("--lever=-5:2s --plot {dir}/p.png --trace {dir}/t.csv"), 0);
  const Png png(at("p.png"));
  ASSERT_TRUE(png.ok());
  const auto rows = read_trace("t.csv");
  ASSERT_EQ(rows.size(), 40u);
  const PlotLayout layout = plot_layout(png.width(), png.height());
  const auto y_of = [&](double hz) {
    return layout.spectrum_bottom - 0.5 - hz / 5000 * (layout.spectrum_bottom - layout.spectrum_top);
  };

  int steps = 0;
  double previous_rate = 0;
  for (std::size_t first = 0; first < rows.size();) {
    std::size_t end = first;
    while (end < rows.size() && rows[end][kMode] == rows[first][kMode]) ++end;
    // The middle of a step of 3 ticks or more: the 93 ms analysis window stays inside it.
    if (end - first >= 3) {
      const double middle = (static_cast<double>(first + end)) / 2;
      const double x = layout.left + (layout.right - layout.left) * middle / static_cast<double>(rows.size());
      const double rate = std::stod(rows[first][kSegments]) * std::stod(rows[first][kFundamental]);
      EXPECT_GT(rate, previous_rate) << "step at tick " << first + 1;
      previous_rate = rate;
      for (int h = 1; h <= 4; ++h) {
        const double line = png.luminance(x, y_of(h * rate));
        const double between = png.luminance(x, y_of((h + 0.5) * rate));
        EXPECT_LT(line + 60, between) << "step at tick " << first + 1 << ", line " << h << " at " << h * rate << " Hz";
      }
      ++steps;
    }
    first = end;
  }
  EXPECT_EQ(steps, 9);  // F4 to G5
}

TEST_F(Plot, MarksEachModeChangeAtItsTick) {
  ASSERT_EQ(run("--lever=-5:4s,0:1s,4:3s --plot {dir}/p.png --trace {dir}/t.csv"), 0);
  const Png png(at("p.png"));
  ASSERT_TRUE(png.ok());
  const auto rows = read_trace("t.csv");
  const PlotLayout layout = plot_layout(png.width(), png.height());
  const double band = (layout.mode_top + layout.mode_bottom) / 2;
  const auto x_of = [&](std::size_t tick) {
    return std::round(layout.left +
                      (layout.right - layout.left) * static_cast<double>(tick) / static_cast<double>(rows.size()));
  };
  int changes = 0;
  std::size_t since = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i][kMode] == rows[i - 1][kMode]) continue;
    EXPECT_LT(png.luminance(x_of(i), band), 60) << "no marker where tick " << i + 1 << " changes mode";
    // Between two changes far enough apart, the band shows the mode's colour, no marker.
    if (i - since >= 8) {
      EXPECT_GT(png.luminance(x_of((since + i) / 2), band), 80) << "tick " << (since + i) / 2 + 1;
    }
    since = i;
    ++changes;
  }
  EXPECT_GE(changes, 14);  // up to 3 pulses and back down through the asynchronous steps
}

// Past the meter's full scale (50 here, the built-in's top speed is 129.74) the
// speed curve is cut at its lane's top: none of its colour above it, in the
// lever and mode lanes, while the lane's top row is filled.
TEST_F(Plot, TheSpeedCurveStaysInItsLane) {
  std::string text(builtin_drive_text());
  const std::string full_scale = "speed_full_scale = 130";
  ASSERT_NE(text.find(full_scale), std::string::npos);
  write_file(at("low.toml"), text.replace(text.find(full_scale), full_scale.size(), "speed_full_scale = 50"));
  ASSERT_EQ(run("--drive {dir}/low.toml --lever=-5:60s --plot {dir}/p.png"), 0);
  const Png png(at("p.png"));
  ASSERT_TRUE(png.ok());
  const PlotLayout layout = plot_layout(png.width(), png.height());
  const auto blue = [&](double x, double y) {
    const unsigned char* row = cairo_image_surface_get_data(png.surface) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(png.surface);
    const auto pixel = reinterpret_cast<const std::uint32_t*>(row)[static_cast<std::ptrdiff_t>(x)];
    // The fill (191, 214, 242) and the line (26, 77, 158): blue well above red.
    return static_cast<int>(pixel & 0xff) - static_cast<int>((pixel >> 16) & 0xff) > 40;
  };
  const double x = layout.right - 3;  // at 60 s the speed is about 128
  EXPECT_TRUE(blue(x, layout.speed_top + 3));
  for (double y = layout.mode_top; y < layout.speed_top - 4; ++y) EXPECT_FALSE(blue(x, y)) << "row " << y;
}

// cairo cannot have the memory for the picture: exit 1 with one line in
// cairo's own words, nothing left behind. At 8192x8192 the spectrogram's
// levels take 168 MB, the picture 268 MB: the limit lets the first through.
TEST_F(Plot, ALibraryFailureIsOneLineInItsWordsAndLeavesNoFile) {
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "ASAN_OPTIONS=$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=200 ";
#else
  const std::string limit = "ulimit -d 350000; ";  // KiB of heap and data, about 90 of them for the rest
#endif
  std::string output;
  EXPECT_EQ(run_after(limit, "--lever=-5:1s --plot {dir}/p.png --plot-size 8192x8192 -j 1", &output), 1);
  // AddressSanitizer's own warning about the allocation it refused is not ours.
  std::string ours;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("==")) ours += line + '\n';
  }
  EXPECT_EQ(ours, "zarn-render: cairo cannot make a 8192x8192 picture: out of memory\n");
  EXPECT_TRUE(listing().empty());
}

// Whatever the range, narrow or far from 0, the axis gets a handful of marks,
// every one inside it, in order; a range at the limits keeps its ends.
TEST(PlotMarks, AreFewAndInsideTheRangeWhateverItIs) {
  const struct {
    double low, high;
    FrequencyScale scale;
    std::vector<double> expected;  // empty: only the count and the order are checked
  } kCases[] = {
      {0, 5000, FrequencyScale::kLinear, {0, 1000, 2000, 3000, 4000, 5000}},
      {20, 5000, FrequencyScale::kLog, {20, 50, 100, 200, 500, 1000, 2000, 5000}},
      {22049, 22050, FrequencyScale::kLinear, {22049, 22049.2, 22049.4, 22049.6, 22049.8, 22050}},
      {1e-300, 1e-299, FrequencyScale::kLinear, {}},
      {0, 1e-12, FrequencyScale::kLinear, {}},
      {22050 - 1e-9, 22050, FrequencyScale::kLinear, {}},
      {1e-300, 22050, FrequencyScale::kLog, {}},
  };
  for (const auto& c : kCases) {
    const std::vector<double> marks = frequency_marks(c.low, c.high, c.scale);
    EXPECT_GE(marks.size(), c.scale == FrequencyScale::kLinear ? 2u : 1u) << c.low << ":" << c.high;
    EXPECT_LE(marks.size(), kMaxFrequencyMarks) << c.low << ":" << c.high;
    EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end())) << c.low << ":" << c.high;
    for (const double hz : marks) {
      EXPECT_GE(hz, c.low * (1 - 1e-9)) << c.low << ":" << c.high;
      EXPECT_LE(hz, c.high * (1 + 1e-9)) << c.low << ":" << c.high;
    }
    if (!c.expected.empty()) {
      ASSERT_EQ(marks.size(), c.expected.size()) << c.low << ":" << c.high;
      for (std::size_t i = 0; i < marks.size(); ++i) EXPECT_NEAR(marks[i], c.expected[i], 1e-9) << i;
    }
  }
}

}  // namespace
}  // namespace zarn
