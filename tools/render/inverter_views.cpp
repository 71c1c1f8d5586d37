/*
 * Keeps recent frames of an inverter's leg levels, phase currents and carrier traces in a ring,
 * and paints them as legs, line voltages, currents, a voltage hexagon and a spectrum.
 * SignalsRing::keep stores one tick at a time, and gather copies a run of frames into an
 * InverterWindow along with the drive's request at that moment. The paint functions read that
 * window and never the ring. Those over time and the hexagon take their frames from shown_cycle,
 * so they show the same stretch, while the spectrum reads from the window's first frame.
 */
#include "render/inverter_views.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "render/spectrum.hpp"
#include "synth/signals.hpp"

namespace zarn {

namespace {

constexpr double kTitleHeight = 22;  // design units above a view's plot
constexpr double kInset = 6;
constexpr float kSpectrumFloorDb = -80;  // the spectrum's bottom, against a sine of the link's full swing

const Rgb kPanel{0.03, 0.03, 0.045};
const Rgb kGrid{0.25, 0.26, 0.3};
const Rgb kCaption{0.55, 0.57, 0.63};
const Rgb kCarrier{0.5, 0.5, 0.55};
// In the order U, V, W. A line voltage takes the colour of its first leg.
const std::array<Rgb, 3> kPhase{Rgb{0.95, 0.35, 0.35}, Rgb{0.35, 0.85, 0.45}, Rgb{0.4, 0.6, 1.0}};
const Rgb kCircle{0.3, 0.8, 0.95};

constexpr std::array<const char*, 3> kLegNames{"U", "V", "W"};
constexpr std::array<const char*, 3> kLineNames{"U\u2212V", "V\u2212W", "W\u2212U"};

// Paints the title and the panel, then returns the box less its title strip. Captions drawn at
// half a title height above the returned area therefore line up with the title.
ViewBox plot_area(cairo_t* cr, const ViewBox& box, std::string_view title) {
  set_colour(cr, kCaption);
  draw_text(cr, title, box.x, box.y + kTitleHeight / 2, 13, 0, 0.5, true);
  const ViewBox area{box.x, box.y + kTitleHeight, box.w, box.h - kTitleHeight};
  set_colour(cr, kPanel);
  cairo_rectangle(cr, area.x, area.y, area.w, area.h);
  cairo_fill(cr);
  return area;
}

// Rows of a plot's area, top to bottom, with a little room between them.
ViewBox row_of(const ViewBox& area, int row, int rows) {
  // The 24 units on the left are for the name row_frame writes beside the row. In an area 300 high
  // with 3 rows, row 1 starts 106 down and is 88 high.
  const double h = area.h / rows;
  return {area.x + 24, area.y + h * row + kInset, area.w - 24 - kInset, h - 2 * kInset};
}

// A trace of values from -1 (the row's bottom) to 1 (its top) over the shown frames.
template <class Value>
void trace(cairo_t* cr, const ViewBox& row, const ShownCycle& shown, Value&& value) {
  const auto frames = shown.frames;
  for (std::int64_t i = 0; i < frames; ++i) {
    // The first frame falls on the left edge and the last on the right; the maximum keeps a single
    // frame from dividing by zero.
    const double x = row.x + row.w * static_cast<double>(i) / static_cast<double>(std::max<std::int64_t>(frames - 1, 1));
    // The value function is given an index into the window, not into the cycle. y grows downward,
    // so 1 lands on row.y, 0 on the middle and -1 on the bottom; values beyond are held at the
    // edge.
    const double y = row.y + row.h * (1 - std::clamp(value(shown.first + i), -1.0, 1.0)) / 2;
    if (i == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  // Uses the colour and line width the caller has set, and clears the path, so the next trace
  // starts afresh.
  cairo_stroke(cr);
}

// Leaves the caption colour and a line width of 1 on the context, so callers set their own colour
// after it and before their trace.
void row_frame(cairo_t* cr, const ViewBox& row, const char* name) {
  set_colour(cr, kGrid);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, row.x, row.y + row.h / 2);
  cairo_line_to(cr, row.x + row.w, row.y + row.h / 2);
  cairo_stroke(cr);
  set_colour(cr, kCaption);
  draw_text(cr, name, row.x - 6, row.y + row.h / 2, 12, 1, 0.5, true);
}

void time_caption(cairo_t* cr, const ViewBox& area, const ShownCycle& shown) {
  std::array<char, 48> text;
  std::snprintf(text.data(), text.size(), shown.whole ? "one cycle, %.1f ms" : "%.1f ms",
                static_cast<double>(shown.frames) * 1000 / kSampleRate);
  set_colour(cr, kCaption);
  draw_text(cr, text.data(), area.x + area.w, area.y - kTitleHeight / 2, 12, 1, 0.5);
}

// 5000 is the whole link, so 2500 gives 0.5. Differences of two levels go through here as well and
// reach from -1 to 1.
double link_fraction(double level) { return level * (1.0 / 5000); }

// The voltage vector, in fractions of the DC link: α = 2/3 (u − (v + w)/2), β = (v − w)/√3.
std::array<double, 2> vector_of(const LegLevels& levels) {
  // U alone high gives (2/3, 0); U and V high give (1/3, 0.577), again 2/3 long and 60 degrees on.
  // Three equal legs give (0, 0).
  const double u = link_fraction(levels[0]);
  const double v = link_fraction(levels[1]);
  const double w = link_fraction(levels[2]);
  return {2.0 / 3 * (u - (v + w) / 2), (v - w) / std::numbers::sqrt3};
}

// 1, 2 or 5 × 10^k at or above x.
double nice_above(double x) {
  // Zero, negative and NaN inputs give 1, so a window without current still has a scale to divide
  // by.
  if (!(x > 0)) return 1;
  const double decade = std::pow(10, std::floor(std::log10(x)));
  // 130 has the decade 100 and becomes 200. The return after the loop is reached only if rounding
  // leaves the decade too low.
  for (const double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * decade >= x) return step * decade;
  }
  return 10 * decade;
}

}  // namespace

// The three rings have the same length, so one frame index serves them all. The default load is
// planned here for keep, which works out the currents itself when the drive has no motor.
SignalsRing::SignalsRing(std::size_t ticks, const DriveDefinition& drive)
    : motor_(drive.sound_plan.motor),
      levels_(ticks * kFramesPerBuffer),
      currents_(ticks * kFramesPerBuffer),
      traces_(ticks * kFramesPerBuffer) {
  SoundDefinition load;
  load.motor = kDefaultViewLoad;
  load_ = plan_sound(load, SoundParts{}, 1);
}

void SignalsRing::keep(std::int64_t index, const RenderedTicks& block, std::size_t i, const SynthState& start) {
  const auto ticks = static_cast<std::int64_t>(levels_.size() / kFramesPerBuffer);
  // A tick replaces the one kept a full ring earlier: with 8 ticks, index 19 goes to slot 3. The
  // index must not be negative, as its remainder would then turn into a huge offset.
  const auto at = static_cast<std::size_t>(index % ticks) * kFramesPerBuffer;
  const auto levels = block.levels.subspan(i * kFramesPerBuffer).first<kFramesPerBuffer>();
  std::copy(levels.begin(), levels.end(), levels_.begin() + static_cast<std::ptrdiff_t>(at));
  const std::span<PhaseCurrents, kFramesPerBuffer> currents(&currents_[at], kFramesPerBuffer);
  const TickRecord& record = block.ticks[i];
  if (motor_) {
    const auto given = block.currents.subspan(i * kFramesPerBuffer, kFramesPerBuffer);
    std::copy(given.begin(), given.end(), currents.begin());
  } else {
    const TickSound tick{record.decided.request.gain, record.speed, start.phase, record.decided.request.fundamental_hz};
    // The load's state carries over from one call to the next, so ticks have to be kept in order
    // and without gaps for the current to run on smoothly.
    load_state_ = motor_currents(currents, levels, tick, load_, load_state_);
  }
  tick_carrier_trace(std::span<CarrierTrace, kFramesPerBuffer>(&traces_[at], kFramesPerBuffer),
                     record.decided.request, start.phase, start.carrier);
}

// Frames are counted from the start of the run, and those from first up to end must have been kept
// and not yet overwritten. The window always gets kViewLookahead entries, however few frames are
// there to copy.
void SignalsRing::gather(std::int64_t first, std::int64_t end, const TickRecord& record, const SynthState& start,
                         InverterWindow& window) const {
  // Everything is reset first, so entries from end onward read as zero levels and currents. Their
  // segment of -1 makes paint_legs draw no grid line there.
  window.levels.assign(static_cast<std::size_t>(kViewLookahead), LegLevels{});
  window.currents.assign(static_cast<std::size_t>(kViewLookahead), PhaseCurrents{});
  window.traces.assign(static_cast<std::size_t>(kViewLookahead), CarrierTrace{{}, {}, {}, -1});
  const auto ring = static_cast<std::int64_t>(levels_.size());
  for (std::int64_t n = 0; n < kViewLookahead && first + n < end; ++n) {
    // Agrees with the slot keep chose as long as the index given to keep is the tick's first frame
    // divided by kFramesPerBuffer.
    const auto from = static_cast<std::size_t>((first + n) % ring);
    const auto to = static_cast<std::size_t>(n);
    window.levels[to] = levels_[from];
    window.currents[to] = currents_[from];
    window.traces[to] = traces_[from];
  }
  const DriveTick& decided = record.decided;
  window.request = decided.request;
  window.carrier_hz = decided.carrier_hz;
  // Ticks count from 1, so the record's tick begins at frame (tick - 1) * kFramesPerBuffer, and
  // start holds the phase at that frame.
  const double local = static_cast<double>(first - (record.tick - 1) * kFramesPerBuffer);
  const double phase = start.phase + decided.request.fundamental_hz * local / kSampleRate;
  // The phase is in cycles and is brought into 0 to 1: 0.9 plus an advance of 0.25 gives 0.15.
  // floor does this for a negative phase too, where -0.1 becomes 0.9.
  window.phase = phase - std::floor(phase);
  window.default_load = !motor_;
}

// Repeats plot_area's arithmetic without painting; a change to the title strip has to be made in
// both.
ViewBox stacked_row(const ViewBox& box, int i) {
  return row_of({box.x, box.y + kTitleHeight, box.w, box.h - kTitleHeight}, i, 3);
}

ShownCycle shown_cycle(const InverterWindow& window) {
  const double hz = window.request.fundamental_hz;
  // The cycle must fit kViewMaxCycle. Since the start may lie up to a cycle in and the hexagon's
  // mean reads further on, kViewLookahead has to cover two such cycles plus kMaxMeanFrames.
  if (hz > 0 && kSampleRate / hz <= static_cast<double>(kViewMaxCycle)) {
    const double cycle = kSampleRate / hz;
    // Frames until the phase next passes zero: at phase 0.75 with a cycle of 960 frames, 240. A
    // phase of exactly 0 starts at once. Starting there holds the trace still from picture to
    // picture.
    const double to_zero = (std::ceil(window.phase) - window.phase) * cycle;
    // At least 2 frames, so that dividing by frames - 1 is sound.
    return {static_cast<std::int64_t>(std::ceil(to_zero)), std::max<std::int64_t>(std::llround(cycle), 2), true};
  }
  // At standstill, or when a cycle is too long, a fixed stretch from the window's start is shown.
  // It is not marked whole, so the caption names no cycle and the hexagon draws no circle.
  return {0, kViewMaxCycle, false};
}

void paint_legs(cairo_t* cr, const ViewBox& box, const InverterWindow& window) {
  const ViewBox area = plot_area(cr, box, "LEGS");
  const ShownCycle shown = shown_cycle(window);
  time_caption(cr, area, shown);
  // These two models are drawn as a carrier against a reference; any other gets the grid of its
  // segments instead.
  const bool comparison = window.request.pwm == PwmModel::kTriangle || window.request.pwm == PwmModel::kSawtooth;
  for (int leg = 0; leg < 3; ++leg) {
    const ViewBox row = stacked_row(box, leg);
    const auto l = static_cast<std::size_t>(leg);
    row_frame(cr, row, kLegNames[l]);
    cairo_set_line_width(cr, 1);
    if (comparison) {
      set_colour(cr, kCarrier, 0.8);
      trace(cr, row, shown, [&](std::int64_t n) { return window.traces[static_cast<std::size_t>(n)].carrier[l]; });
      if (window.request.levels == 3) {
        trace(cr, row, shown,
              [&](std::int64_t n) { return window.traces[static_cast<std::size_t>(n)].second_carrier[l]; });
      }
      set_colour(cr, kPhase[l], 0.9);
      trace(cr, row, shown, [&](std::int64_t n) { return window.traces[static_cast<std::size_t>(n)].reference[l]; });
    } else {
      // The segment grid: a line where each segment begins.
      set_colour(cr, kCarrier, 0.6);
      for (std::int64_t i = 1; i < shown.frames; ++i) {
        const auto n = static_cast<std::size_t>(shown.first + i);
        // Frames without a segment are passed over. The loop starts at 1 because each frame is
        // compared with the one before it.
        if (window.traces[n].segment < 0 || window.traces[n].segment == window.traces[n - 1].segment) continue;
        // The same mapping as in trace, so a grid line stands where the leg's own trace has that
        // frame.
        const double x = std::round(row.x + row.w * static_cast<double>(i) / static_cast<double>(shown.frames - 1)) + 0.5;
        cairo_move_to(cr, x, row.y);
        cairo_line_to(cr, x, row.y + row.h);
      }
      cairo_stroke(cr);
    }
    set_colour(cr, kLegColour);
    cairo_set_line_width(cr, 1.5);
    // Stretches 0 to 1 into the -1 to 1 that trace expects, so a level of 2500 runs along the
    // middle line. It is drawn last to lie over the carrier and reference.
    trace(cr, row, shown,
          [&](std::int64_t n) { return 2 * link_fraction(window.levels[static_cast<std::size_t>(n)][l]) - 1; });
  }
}

void paint_line(cairo_t* cr, const ViewBox& box, const InverterWindow& window) {
  const ViewBox area = plot_area(cr, box, "LINE VOLTAGE");
  const ShownCycle shown = shown_cycle(window);
  time_caption(cr, area, shown);
  for (int line = 0; line < 3; ++line) {
    const ViewBox row = stacked_row(box, line);
    const auto a = static_cast<std::size_t>(line);
    // Wraps round, so the third line is W against U.
    const auto b = static_cast<std::size_t>((line + 1) % 3);
    row_frame(cr, row, kLineNames[a]);
    set_colour(cr, kPhase[a]);
    cairo_set_line_width(cr, 1.5);
    trace(cr, row, shown, [&](std::int64_t n) {
      const LegLevels& levels = window.levels[static_cast<std::size_t>(n)];
      // U at 0 and V at 5000 give -1, the row's bottom; equal legs give 0, its middle.
      return link_fraction(levels[a] - levels[b]);
    });
  }
}

void paint_current(cairo_t* cr, const ViewBox& box, const InverterWindow& window) {
  const ViewBox area = plot_area(cr, box, "PHASE CURRENT");
  const ShownCycle shown = shown_cycle(window);
  time_caption(cr, area, shown);
  // One scale serves the three phases, taken from the largest current in the frames shown. A peak
  // of 130 A sets full to 200, and the trace then reaches 0.65 of the half height.
  double peak = 0;
  for (std::int64_t i = 0; i < shown.frames; ++i) {
    for (const double amps : window.currents[static_cast<std::size_t>(shown.first + i)]) peak = std::max(peak, std::abs(amps));
  }
  const double full = nice_above(peak);
  const ViewBox row = row_of(area, 0, 1);
  row_frame(cr, row, "");
  set_colour(cr, kCaption);
  // The value serves as its own step, which gives it the decimals it needs: "200" or "0.5".
  const std::string scale = tick_label(full, full);
  draw_text(cr, scale + " A", row.x + 4, row.y + 2, 12, 0, 0);
  draw_text(cr, "\u2212" + scale + " A", row.x + 4, row.y + row.h - 2, 12, 0, 1);
  if (window.default_load) {
    draw_text(cr, "a default load: 1 \u03a9, 5 mH, 1500 V (no [motor])", row.x + row.w - 4, row.y + row.h - 2, 12, 1,
              1);
  }
  cairo_set_line_width(cr, 1.5);
  for (std::size_t phase = 0; phase < 3; ++phase) {
    set_colour(cr, kPhase[phase]);
    trace(cr, row, shown, [&](std::int64_t n) { return window.currents[static_cast<std::size_t>(n)][phase] / full; });
    draw_text(cr, kLegNames[phase], row.x + row.w - 40 + 14.0 * static_cast<double>(phase), row.y + 2, 12, 0, 0, true);
  }
}

HexagonScale hexagon_scale(const ViewBox& box) {
  const double size = std::min(box.w, box.h - kTitleHeight);
  // The corners, at 2/3 of the link, fill 80 % of the half side.
  return {box.x + box.w / 2, box.y + kTitleHeight + (box.h - kTitleHeight) / 2, 0.4 * size / (2.0 / 3)};
}

void paint_hexagon(cairo_t* cr, const ViewBox& box, const InverterWindow& window) {
  const ViewBox area = plot_area(cr, box, "VOLTAGE HEXAGON");
  const ShownCycle shown = shown_cycle(window);
  const HexagonScale s = hexagon_scale(box);
  // The β axis points up while cairo's y grows downward, hence the minus.
  const auto at = [&](std::array<double, 2> v) { return std::array<double, 2>{s.cx + v[0] * s.unit, s.cy - v[1] * s.unit}; };

  // The six active states' corners, U V W high (1) or low (0), and the hexagon through them.
  constexpr std::array<std::array<int, 3>, 6> kStates{{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}}};
  set_colour(cr, kGrid);
  cairo_set_line_width(cr, 1);
  // One step past the end returns to the first corner and closes the outline. Neighbouring states
  // differ in one leg, so their order in the table follows the hexagon's edge.
  for (std::size_t i = 0; i <= kStates.size(); ++i) {
    const auto& state = kStates[i % kStates.size()];
    const auto p = at(vector_of({state[0] * 5000.0, state[1] * 5000.0, state[2] * 5000.0}));
    if (i == 0)
      cairo_move_to(cr, p[0], p[1]);
    else
      cairo_line_to(cr, p[0], p[1]);
  }
  cairo_stroke(cr);
  set_colour(cr, kCaption);
  for (const auto& state : kStates) {
    const auto v = vector_of({state[0] * 5000.0, state[1] * 5000.0, state[2] * 5000.0});
    // Moves the name outward along its own vector, clear of the corner: 1.18 × 80 % is about 94 %
    // of the half side.
    const auto p = at({v[0] * 1.18, v[1] * 1.18});
    draw_text(cr, std::to_string(state[0]) + std::to_string(state[1]) + std::to_string(state[2]), p[0], p[1], 11, 0.5,
              0.5);
  }
  draw_text(cr, "\u03b1", area.x + area.w - 8, s.cy - 4, 12, 1, 1);
  draw_text(cr, "\u03b2", s.cx + 4, area.y + 4, 12, 0, 0);

  // The fundamental's circle: the vector's component at the fundamental over
  // the whole cycle shown, |Σ v e^(−jωt)| / N.
  if (shown.whole) {
    // Legs V and W run a third and two thirds of a cycle on from U, so the
    // vector turns either way with the drive's direction: the larger turn is the fundamental.
    std::array<double, 4> sums{};  // re, im turning forward, then backward
    for (std::int64_t i = 0; i < shown.frames; ++i) {
      const auto v = vector_of(window.levels[static_cast<std::size_t>(shown.first + i)]);
      // Makes exactly one turn over the frames shown, which is why a whole cycle is needed: the
      // mean and the harmonics then cancel out of the sums.
      const double angle = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(shown.frames);
      const double c = std::cos(angle);
      const double sn = std::sin(angle);
      sums[0] += v[0] * c + v[1] * sn;  // (α + jβ) e^(−j angle)
      sums[1] += v[1] * c - v[0] * sn;
      sums[2] += v[0] * c - v[1] * sn;  // (α + jβ) e^(+j angle)
      sums[3] += v[1] * c + v[0] * sn;
    }
    // Dividing by the number of frames makes the radius a fraction of the link. A vector stepping
    // evenly through the six corners would give about 2/π, or 0.637.
    const double radius =
        std::max(std::hypot(sums[0], sums[1]), std::hypot(sums[2], sums[3])) / static_cast<double>(shown.frames);
    set_colour(cr, kCircle, 0.8);
    cairo_set_line_width(cr, 1);
    // The text drawn before leaves a current point behind, and without a new sub-path cairo would
    // join it to the arc with a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, s.cx, s.cy, radius * s.unit, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    std::array<char, 48> text;
    std::snprintf(text.data(), text.size(), "fundamental %.3f of the link", radius);
    set_colour(cr, kCircle);
    draw_text(cr, text.data(), area.x + 4, area.y + 4, 12, 0, 0);
  }

  // The vector over the frames shown, or its mean over each carrier period
  // where the carrier is fast enough for the mean to follow the fundamental.
  std::int64_t mean = 1;
  if (window.carrier_hz > 0) {
    const auto period = std::llround(kSampleRate / window.carrier_hz);
    const double cycle = window.request.fundamental_hz > 0 ? kSampleRate / window.request.fundamental_hz : 0;
    // The mean needs at least six carrier periods in a cycle: with a cycle of 960 frames, a period
    // of 160 is averaged and one of 161 is not. At standstill there is no cycle to blur, so only
    // kMaxMeanFrames limits it. Otherwise mean stays 1 and the vector is drawn frame by frame.
    if (period <= kMaxMeanFrames && (cycle == 0 || static_cast<double>(period) * 6 <= cycle)) mean = std::max<std::int64_t>(period, 1);
  }
  // The sum over the first mean frames, from which the loop below slides on.
  std::array<double, 2> sum{};
  for (std::int64_t i = 0; i < mean; ++i) {
    const auto v = vector_of(window.levels[static_cast<std::size_t>(shown.first + i)]);
    sum[0] += v[0];
    sum[1] += v[1];
  }
  set_colour(cr, kTrajectoryColour);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (std::int64_t i = 0; i < shown.frames; ++i) {
    if (i > 0) {
      // Drops the oldest frame and adds the next instead of summing afresh: with a mean of 4, step
      // 1 drops frame 0 and adds frame 4. The last steps read up to mean - 1 frames past the cycle
      // shown.
      const auto out = vector_of(window.levels[static_cast<std::size_t>(shown.first + i - 1)]);
      const auto in = vector_of(window.levels[static_cast<std::size_t>(shown.first + i - 1 + mean)]);
      sum[0] += in[0] - out[0];
      sum[1] += in[1] - out[1];
    }
    const auto p = at({sum[0] / static_cast<double>(mean), sum[1] / static_cast<double>(mean)});
    if (i == 0)
      cairo_move_to(cr, p[0], p[1]);
    else
      cairo_line_to(cr, p[0], p[1]);
  }
  cairo_stroke(cr);
  set_colour(cr, kCaption);
  draw_text(cr, mean > 1 ? "mean over a carrier period" : "instantaneous", area.x + area.w - 4, area.y + area.h - 4,
            12, 1, 1);
}

double spectrum_high_hz(const InverterWindow& window) {
  // A 1000 Hz carrier asks for 2400 Hz and gets 5000. The factor 2.4 leaves room for the highest
  // named line, 2fc+f, which is at most 2.34 fc where it is named. Without a carrier, three times
  // the fundamental takes its place.
  return std::clamp(nice_above(2.4 * std::max(window.carrier_hz, 3 * window.request.fundamental_hz)), 1000.0,
                    static_cast<double>(kSampleRate) / 2);
}

// Axis numbers, named lines and the curve share this mapping, with 8 units free on either side.
double spectrum_x(const ViewBox& box, double hz, double high_hz) { return box.x + 8 + (box.w - 16) * hz / high_hz; }

std::vector<SpectrumLabel> paint_line_spectrum(cairo_t* cr, const ViewBox& box, const InverterWindow& window) {
  const ViewBox area = plot_area(cr, box, "SPECTRUM");
  set_colour(cr, kCaption);
  draw_text(cr, "line U\u2212V, 93 ms, Hz", area.x + area.w, area.y - kTitleHeight / 2, 12, 1, 0.5);
  const double high = spectrum_high_hz(window);
  constexpr int kLabelRows = 3;  // close lines' names stand one above the other
  // Space for the rows of names is kept free above the curve, whose 0 dB lies here.
  const double top = area.y + 8 + 13 * kLabelRows;
  const double bottom = area.y + area.h - 18;

  Spectrum spectrum(kLineSpectrumFrames);
  // Filled from the window's first frame, not from the cycle shown, so the window must hold at
  // least kLineSpectrumFrames frames.
  std::vector<float> line(kLineSpectrumFrames);
  // A line swinging the whole link (-1 … 1) is a full-scale sine's peak.
  for (std::size_t n = 0; n < line.size(); ++n) {
    line[n] = static_cast<float>(link_fraction(window.levels[n][0] - window.levels[n][1]) * 32768);
  }
  spectrum.add(line);
  const std::vector<float>& db = spectrum.take();

  // The frequency axis, then the curve, 0 dB at the top.
  set_colour(cr, kCaption);
  const double step = tick_step(high, 5);
  // The half step lets the last number through despite rounding in the sum: up to 5000 Hz the step
  // is 1000 and the axis ends in 5000.
  for (double hz = 0; hz <= high + step / 2; hz += step) {
    draw_text(cr, tick_label(hz, step), spectrum_x(box, hz, high), bottom + 3, 11, 0.5, 0);
  }
  // The lines named, in order of weight; one that would overlap a named one is left out.
  const double f = window.request.fundamental_hz;
  const double fc = window.carrier_hz;
  std::vector<SpectrumLabel> wanted;
  if (f > 0) wanted.push_back({"f", f, 0});
  // Below 3 pulses a cycle the carrier's lines are the fundamental's harmonics: only f is named.
  if (fc > 0 && (f <= 0 || fc >= 3 * f)) {
    wanted.push_back({"fc", fc, 0});
    if (f > 0) {
      wanted.push_back({"fc\u22122f", fc - 2 * f, 0});
      wanted.push_back({"fc+2f", fc + 2 * f, 0});
      wanted.push_back({"2fc\u2212f", 2 * fc - f, 0});
      wanted.push_back({"2fc+f", 2 * fc + f, 0});
    }
  }
  std::vector<SpectrumLabel> placed;
  // For each row, the stretches of x its names already cover.
  std::array<std::vector<std::pair<double, double>>, kLabelRows> taken;
  for (SpectrumLabel& label : wanted) {
    if (label.hz <= 0 || label.hz >= high) continue;
    label.x = spectrum_x(box, label.hz, high);
    // Half the name's width and 3 units of clearance, so neighbours stay at least 6 apart.
    const double half = text_width(cr, label.name, 11) / 2 + 3;
    const auto free = [&](const std::vector<std::pair<double, double>>& row) {
      return std::none_of(row.begin(), row.end(),
                          [&](const auto& t) { return label.x - half < t.second && label.x + half > t.first; });
    };
    // Tries the lowest row first, next to the curve. A name that fits in none of the three is
    // dropped together with its line, so the earlier entries of wanted win.
    const auto row = std::find_if(taken.begin(), taken.end(), free);
    if (row == taken.end()) continue;
    row->emplace_back(label.x - half, label.x + half);
    const double baseline = top - 4 - 13.0 * static_cast<double>(row - taken.begin());
    set_colour(cr, kCaption, 0.6);
    cairo_move_to(cr, std::round(label.x) + 0.5, baseline);
    cairo_line_to(cr, std::round(label.x) + 0.5, bottom);
    cairo_stroke(cr);
    set_colour(cr, {0.93, 0.93, 0.95});
    draw_text(cr, label.name, label.x, baseline - 1, 11, 0.5, 1);
    placed.push_back(label);
  }
  set_colour(cr, kPhase[0]);
  cairo_set_line_width(cr, 1);
  // About one point per unit of width. The box must be at least 17 wide, or there would be no
  // column to divide by.
  const int columns = static_cast<int>(box.w - 16);
  for (int c = 0; c <= columns; ++c) {
    const double hz = high * c / columns;
    const double level = std::clamp<double>(db_at(db, spectrum.bin_hz(), hz), kSpectrumFloorDb, 0);
    // 0 dB falls on top, -80 on bottom and -40 halfway; the clamp above keeps the curve between
    // them.
    const double y = bottom - (bottom - top) * (level - kSpectrumFloorDb) / -kSpectrumFloorDb;
    if (c == 0)
      cairo_move_to(cr, spectrum_x(box, hz, high), y);
    else
      cairo_line_to(cr, spectrum_x(box, hz, high), y);
  }
  cairo_stroke(cr);

  // Holds just the names that were drawn, with the x where each one stands.
  return placed;
}

}  // namespace zarn
