#pragma once

#include <cstdint>
#include <string>

#include "render/output_file.hpp"
#include "render/render.hpp"

namespace zarn {

inline constexpr const char* kTraceHeader =
    "tick,lever,speed,mode,segments,fundamental_hz,modulation,gain,speed_bar,ramp_bar,effort_bar,phase,carrier_hz,mode_index";

// One CSV row of the trace (no newline): tick counted from 1, the lever, the
// speed the tick started from, its decisions, and the phase after it. Doubles
// in shortest round-trip form.
std::string trace_row(const TickRecord& record);

// The trace as a sink: the header, then one row per tick.
class TraceSink final : public RenderSink {
 public:
  explicit TraceSink(OutputFile& file);
  void consume(const RenderedTicks& block) override;
  void finish() override;

 private:
  OutputFile& file_;
  std::string text_;
};

}  // namespace zarn
