#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "drive/drive_model.hpp"
#include "drive/lever_script.hpp"
#include "synth/sound_chain.hpp"
#include "synth/stream_format.hpp"

namespace zarn {

class WorkerPool;

// What one tick of a run decided, as the trace reports it.
struct TickRecord {
  std::int64_t tick;   // counted from 1
  int lever;           // the position held during the tick
  double speed;        // at the start of the tick
  DriveTick decided;   // mode, synthesis request, meters and the next speed
  double phase_after;  // carrier phase after the tick's buffer
  CarrierState carrier_after{};  // a free carrier's segment under way after it
};

// Consecutive ticks of a run with their sound: tick i's buffer is the
// kFramesPerBuffer frames from frames[i * kFramesPerBuffer].
struct RenderedTicks {
  std::span<const TickRecord> ticks;
  std::span<const StereoFrame> frames;
  // For sinks that need them, the same ticks' leg levels and, with the
  // drive's motor, its phase currents, a buffer's worth a tick; else empty.
  std::span<const LegLevels> levels;
  std::span<const PhaseCurrents> currents;

  std::span<const StereoFrame, kFramesPerBuffer> buffer(std::size_t i) const {
    return frames.subspan(i * kFramesPerBuffer).first<kFramesPerBuffer>();
  }
};

// A consumer of a run: the sound file, the trace, pictures. render_script
// calls every sink from its own thread (the writer), with the ticks in order,
// each tick exactly once, a block of up to a few hundred ticks at a time; the
// spans are valid only during the call. A sink may take its time: synthesis
// runs at most a few blocks ahead of the writer and then waits, so memory
// stays flat however slow a sink or long the run. After the last tick each
// sink's finish() completes what it writes; putting files in place is the
// caller's, once every sink has finished. A sink that throws
// stops the run, and the exception reaches render_script's caller.
// Outputs that are files are opened, and put in place, through an OutputSet.
class RenderSink {
 public:
  virtual ~RenderSink() = default;
  virtual void consume(const RenderedTicks& block) = 0;
  virtual void finish() = 0;
  // Whether it reads the blocks' levels and currents, which are made only then.
  virtual bool needs_levels() const { return false; }
};

// Called after each block with the ticks done so far.
using RenderProgress = std::function<void(std::int64_t ticks_done)>;

// Drives the drive by the script from standstill, one tick per 50 ms, exactly as the live
// program would with the lever moved at those ticks, and feeds every tick to
// each sink in the order given. The ticks are planned in order on the calling
// thread, which also feeds the sinks; `jobs` threads synthesise the buffers
// meanwhile. Every number of jobs gives the same ticks and frames. After the
// last tick, each sink's finish() is called in the same order.
void render_script(const DriveDefinition& drive, const LeverScript& script, std::span<RenderSink* const> sinks,
                   const RenderProgress& progress, int jobs = 1);
// The same on workers the caller shares with its sinks (the video draws its frames on them).
void render_script(const DriveDefinition& drive, const LeverScript& script, std::span<RenderSink* const> sinks,
                   const RenderProgress& progress, WorkerPool& workers);

}  // namespace zarn
