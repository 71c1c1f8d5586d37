#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "drive/drive_model.hpp"
#include "render/audio_file.hpp"
#include "drive/lever_script.hpp"

namespace zarn {

inline constexpr const char* kTraceHeader =
    "tick,lever,speed,mode,segments,fundamental_hz,modulation,gain,speed_bar,ramp_bar,effort_bar,phase";

// One CSV row of the trace (no newline): tick counted from 1, the lever, the
// speed the tick started from, its decisions, and the phase after it. Doubles
// in shortest round-trip form.
std::string trace_row(std::int64_t tick, int lever, double speed, const DriveTick& decided, double phase_after);

// Called every so often with the ticks done so far.
using RenderProgress = std::function<void(std::int64_t ticks_done)>;

// Drives the script from standstill, one tick per 50 ms, exactly as the live
// program would with the lever moved at those ticks: every tick's buffer goes
// to the sink in order and, when trace is given, its row to the trace.
// The ticks are planned in order on the calling thread, which also writes;
// `jobs` threads synthesise their buffers meanwhile, a few blocks ahead of
// the writer. The output is the same for every number of jobs, and the memory
// used does not grow with the script's length.
void render_script(const LeverScript& script, AudioSink& sink, std::FILE* trace, const RenderProgress& progress,
                   int jobs = 1);

}  // namespace zarn
