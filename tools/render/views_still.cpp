// zarn-views-still: one inverter view of a run at one time, as the video
// draws it, into a PNG; scripts/docs makes the docs' pictures of the views
// with it. Built beside zarn-render, not installed.
//
// Usage: zarn-views-still DRIVE.toml|- SCRIPT SECONDS VIEW OUT.png
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "render/inverter_views.hpp"
#include "render/render.hpp"

namespace zarn {
namespace {

constexpr int kWidth = 800;  // pixels: the view's cell at 1280x720 is about 400 to 600 wide
constexpr int kHeight = 450;

// Keeps the run's signals and paints the view once frame `first`'s window is in.
class StillSink final : public RenderSink {
 public:
  StillSink(const DriveDefinition& drive, std::int64_t first, View view, std::string out)
      : ring_(static_cast<std::size_t>(kViewLookahead / kFramesPerBuffer + 3), drive),
        first_(first),
        view_(view),
        out_(std::move(out)) {}

  bool needs_levels() const override { return true; }

  void consume(const RenderedTicks& block) override {
    for (std::size_t i = 0; i < block.ticks.size(); ++i) {
      const TickRecord& record = block.ticks[i];
      // The division rounds down to the tick that holds frame first_: with 256 frames a tick,
      // frame 1000 would be in tick 3. start_ is still the state before this tick, so the pair
      // must be taken before start_ moves on below.
      if (index_ == first_ / kFramesPerBuffer) frame_tick_ = {record, start_};
      ring_.keep(index_++, block, i, start_);
      // The state after this tick is what the next one starts from, across blocks too, since
      // start_ is a member.
      start_ = {record.phase_after, record.carrier_after};
      // index_ has already been advanced, so the product is the number of frames kept so far.
      // Painting waits until they reach kViewLookahead past first_, and painted_ keeps later ticks
      // from painting again.
      if (!painted_ && frame_tick_ && index_ * kFramesPerBuffer >= first_ + kViewLookahead) paint(index_ * kFramesPerBuffer);
    }
  }

  void finish() override {
    // A time near the end of the run never gets its full lookahead, so it is painted from the
    // signals there are. If the run never reached the tick, frame_tick_ is empty and this fails
    // instead of leaving no picture unexplained.
    if (!painted_ && frame_tick_) paint(index_ * kFramesPerBuffer);
    if (!painted_) throw std::runtime_error("the run ends before that time");
  }

 private:
  void paint(std::int64_t end) {
    InverterWindow window;
    ring_.gather(first_, end, frame_tick_->first, frame_tick_->second, window);
    const SurfacePtr surface = make_image(kWidth, kHeight);
    const CairoPtr cr = make_context(surface.get());
    set_colour(cr.get(), {0.07, 0.075, 0.095});
    cairo_paint(cr.get());
    // A margin of 12 pixels on each side leaves 776 by 426 for the view.
    const ViewBox box{12, 12, kWidth - 24, kHeight - 24};
    switch (view_) {
      case View::kLegs: paint_legs(cr.get(), box, window); break;
      case View::kLine: paint_line(cr.get(), box, window); break;
      case View::kCurrent: paint_current(cr.get(), box, window); break;
      case View::kHexagon: paint_hexagon(cr.get(), box, window); break;
      case View::kSpectrum: paint_line_spectrum(cr.get(), box, window); break;
      // run() has already refused these views through reads_signals(), so this is reached only if
      // the two disagree.
      default: throw std::runtime_error("not one of the inverter's views");
    }
    // Cairo keeps a drawing error in the context and ignores later calls, so it has to be asked
    // for before the file is written.
    check_drawn(cr.get());
    if (cairo_surface_write_to_png(surface.get(), out_.c_str()) != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error("cannot write " + out_);
    }
    painted_ = true;
  }

  SignalsRing ring_;
  std::int64_t first_;
  View view_;
  std::string out_;
  std::int64_t index_ = 0;
  SynthState start_{};
  std::optional<std::pair<TickRecord, SynthState>> frame_tick_;
  bool painted_ = false;
};

int run(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: zarn-views-still DRIVE.toml|- SCRIPT SECONDS VIEW OUT.png\n");
    return 2;
  }
  DriveDefinition drive = builtin_drive();
  if (std::string(argv[1]) != "-") {
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (const std::string error = load_drive_definition(text, argv[1], drive); !error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  LeverScript script;
  // The drive is loaded first because the script is parsed against its lever limits.
  if (const std::string error = parse_lever_script(argv[2], script, drive.lever_min(), drive.lever_max());
      !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::optional<View> view = view_named(argv[4]);
  if (!view || !reads_signals(*view)) {
    std::fprintf(stderr, "'%s' is not one of legs, line, current, hexagon, spectrum\n", argv[4]);
    return 2;
  }
  // Seconds become a frame number, cut to a whole frame. Text that is not a number makes std::stod
  // throw, which main() reports with exit code 1; a wrong argument count or view gives 2.
  const auto first = static_cast<std::int64_t>(std::stod(argv[3]) * kSampleRate);
  StillSink sink(drive, first, *view, argv[5]);
  RenderSink* const sinks[] = {&sink};
  render_script(drive, script, sinks, {}, 1);
  return 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  try {
    return zarn::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zarn-views-still: %s\n", error.what());
    return 1;
  }
}
