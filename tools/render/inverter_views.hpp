#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/drawing.hpp"
#include "render/render.hpp"
#include "render/view_list.hpp"
#include "synth/carrier_trace.hpp"
#include "synth/sound_chain.hpp"
#include "synth/synthesizer.hpp"

// The inverter's views, drawn from its signals as the core gives them (the
// legs' levels, the phase currents, the carrier and references): the legs,
// the line voltages, the phase currents, the voltage hexagon and the line
// voltage's spectrum. The video lays them out with its own panels.
namespace zarn {

// The frames a view shows: one fundamental cycle from U's next rising zero,
// where a cycle is at most 4410 frames (100 ms, 10 Hz and up); else 4410
// frames from the frame's own time.
inline constexpr std::int64_t kViewMaxCycle = 4410;
// The line voltage's spectrum: 4096 frames (93 ms, 10.8 Hz a bin) from the frame's time.
inline constexpr int kLineSpectrumFrames = 4096;
// The hexagon's vector is the mean over one carrier period where a period is
// a sixth of the cycle or less and at most 735 frames (a 60 Hz carrier).
inline constexpr std::int64_t kMaxMeanFrames = 735;
// The frames of signals a frame reads from its time on.
inline constexpr std::int64_t kViewLookahead = 2 * kViewMaxCycle + kMaxMeanFrames + 45;

// What the inverter's views of one frame are drawn from.
struct InverterWindow {
  // Frames from the frame's time on, kViewLookahead of them (zero past the run's end).
  std::vector<LegLevels> levels;  // 0 … 5000
  std::vector<PhaseCurrents> currents;
  std::vector<CarrierTrace> traces;
  // The frame's tick.
  SynthRequest request{};
  double phase = 0;       // the fundamental's phase at the frame's time, cycles
  double carrier_hz = 0;  // the tick's carrier
  bool default_load = false;  // currents of kDefaultViewLoad, the drive having no motor
};

// The signals of a run's last ticks, kept in order on the run's thread and
// read from any: each tick's levels, currents (the drive's motor's, else the
// default load's, carried from tick to tick here) and carrier trace.
class SignalsRing {
 public:
  SignalsRing(std::size_t ticks, const DriveDefinition& drive);
  // Tick `index` (counted from 0) of the run, block tick i, that started from `start`.
  void keep(std::int64_t index, const RenderedTicks& block, std::size_t i, const SynthState& start);
  // Frames [first, first + kViewLookahead) of the run, those from `end` on
  // zero, with frame `first`'s tick, which started from `start`.
  void gather(std::int64_t first, std::int64_t end, const TickRecord& record, const SynthState& start,
              InverterWindow& window) const;

 private:
  bool motor_;
  SoundPlan load_{};
  SoundState load_state_{};
  std::vector<LegLevels> levels_;
  std::vector<PhaseCurrents> currents_;
  std::vector<CarrierTrace> traces_;
};

// Where the legs, line and current views start and how long they are, in
// frames of the window.
struct ShownCycle {
  std::int64_t first;
  std::int64_t frames;
  bool whole;  // one whole fundamental cycle
};
ShownCycle shown_cycle(const InverterWindow& window);

struct ViewBox {
  double x, y, w, h;
};

// The colours the tests look for: a leg's level, the hexagon's vector.
inline constexpr Rgb kLegColour{1, 1, 1};
inline constexpr Rgb kTrajectoryColour{1, 0.85, 0.2};

// Leg (or line) i's row in a legs or line view's box: a level of 1 (the
// link) along its top, 0 along its bottom, the frames shown across it.
ViewBox stacked_row(const ViewBox& box, int i);
void paint_legs(cairo_t* cr, const ViewBox& box, const InverterWindow& window);
void paint_line(cairo_t* cr, const ViewBox& box, const InverterWindow& window);
void paint_current(cairo_t* cr, const ViewBox& box, const InverterWindow& window);

// The hexagon's geometry in the box: its centre and the pixels a unit of the
// DC link spans (the active states' corners are at 2/3 of it).
struct HexagonScale {
  double cx, cy, unit;
};
HexagonScale hexagon_scale(const ViewBox& box);
void paint_hexagon(cairo_t* cr, const ViewBox& box, const InverterWindow& window);

// A line of the spectrum the view names and where it put its label.
struct SpectrumLabel {
  std::string name;  // "f", "fc", "fc-2f", "fc+2f", "2fc-f", "2fc+f"
  double hz;
  double x;  // in the box's units
};
// The plot's span: the frequency at the box's right edge.
double spectrum_high_hz(const InverterWindow& window);
double spectrum_x(const ViewBox& box, double hz, double high_hz);
std::vector<SpectrumLabel> paint_line_spectrum(cairo_t* cr, const ViewBox& box, const InverterWindow& window);

}  // namespace zarn
