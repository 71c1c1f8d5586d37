#include "render/render.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "drive/lever_timeline.hpp"
#include "render/synthesis_pool.hpp"
#include "render/worker_pool.hpp"
#include "synth/leg_levels.hpp"

namespace zarn {

namespace {

constexpr std::size_t kBlocksInFlight = 4;  // one with the sinks while the others are synthesised

// Plays the script tick by tick, advancing the drive as the live tick does:
// the phase a buffer ends at does not depend on its samples.
class TickPlanner {
 public:
  TickPlanner(const DriveDefinition& drive, const LeverScript& script) : drive_(drive), player_(script) {}

  // Plans the next ticks into the block, up to its size; false when none are left.
  bool fill(TickBlock& block) {
    block.clear();
    while (block.records.size() < TickBlock::kMaxTicks) {
      const std::optional<int> position = player_.next();
      if (!position) break;
      const DriveTick decided = plan_drive_tick(drive_, state_.speed, *position, state_.mode);
      const DriveState next = advance_drive(state_, decided);
      block.add({++tick_, *position, state_.speed, decided, next.phase, next.carrier}, state_);
      state_ = next;
    }
    return !block.records.empty();
  }

 private:
  const DriveDefinition& drive_;
  LeverPlayer player_;
  std::int64_t tick_ = 0;
  DriveState state_;
};

}  // namespace

void render_script(const DriveDefinition& drive, const LeverScript& script, std::span<RenderSink* const> sinks,
                   const RenderProgress& progress, int jobs) {
  WorkerPool workers(std::max(jobs, 1));
  render_script(drive, script, sinks, progress, workers);
}

void render_script(const DriveDefinition& drive, const LeverScript& script, std::span<RenderSink* const> sinks,
                   const RenderProgress& progress, WorkerPool& workers) {
  std::array<TickBlock, kBlocksInFlight> blocks;
  // A run that stops early may leave blocks on the workers: they write into them.
  struct Settle {
    WorkerPool& workers;
    std::array<TickBlock, kBlocksInFlight>& blocks;
    ~Settle() {
      for (TickBlock& block : blocks) workers.settle(block.synthesis);
    }
  } settle{workers, blocks};
  TickPlanner planner(drive, script);
  SynthesisPool pool(workers);
  // Beyond the legs' mix the sound runs on from tick to tick, so it is made
  // here, in order, from each tick's legs' levels; so are the levels (and
  // the motor's currents) of a block for sinks that read them: one block's
  // worth at a time, whatever the workers hold.
  const SoundPlan& sound = drive.sound_plan;
  const bool chain = sound.active();
  const bool levels = std::any_of(sinks.begin(), sinks.end(), [](const RenderSink* s) { return s->needs_levels(); });
  const std::size_t room = levels ? TickBlock::kMaxTicks * kFramesPerBuffer : (chain ? kFramesPerBuffer : 0);
  const std::unique_ptr<LegLevels[]> block_levels(room > 0 ? new LegLevels[room] : nullptr);
  const std::unique_ptr<PhaseCurrents[]> block_currents(levels && sound.motor ? new PhaseCurrents[room] : nullptr);
  SoundState sound_state;
  // Blocks go out in the order they were planned: oldest at `written`, `in_flight` of them.
  std::size_t written = 0;
  std::size_t in_flight = 0;
  const auto plan_next = [&] {
    TickBlock& block = blocks[(written + in_flight) % blocks.size()];
    if (!planner.fill(block)) return false;
    if (!chain) pool.submit(block);  // with [sound] the writer makes the frames
    ++in_flight;
    return true;
  };
  while (in_flight < blocks.size() && plan_next()) {
  }
  std::int64_t ticks_done = 0;
  while (in_flight > 0) {
    TickBlock& block = blocks[written % blocks.size()];
    pool.wait(block);
    RenderedTicks rendered = block.rendered();
    if (chain || levels) {
      for (std::size_t t = 0; t < block.records.size(); ++t) {
        const TickRecord& record = block.records[t];
        const DriveState& start = block.starts[t];
        const std::size_t at = levels ? t * kFramesPerBuffer : 0;
        const std::span<LegLevels, kFramesPerBuffer> tick_levels(&block_levels[at], kFramesPerBuffer);
        tick_leg_levels(tick_levels, record.decided.request, start.phase, start.carrier);
        const TickSound tick{record.decided.request.gain, record.speed, start.phase,
                             record.decided.request.fundamental_hz};
        if (block_currents) {  // the motor: the chain runs
          const std::span<PhaseCurrents, kFramesPerBuffer> currents(&block_currents[at], kFramesPerBuffer);
          sound_state = shape_tick(block.buffer(t), tick_levels, tick, sound, sound_state, currents);
        } else if (chain) {
          sound_state = shape_tick(block.buffer(t), tick_levels, tick, sound, sound_state);
        }
      }
      const std::size_t frames = block.records.size() * kFramesPerBuffer;
      if (levels) rendered.levels = {block_levels.get(), frames};
      if (block_currents) rendered.currents = {block_currents.get(), frames};
    }
    for (RenderSink* sink : sinks) sink->consume(rendered);
    ticks_done += static_cast<std::int64_t>(rendered.ticks.size());
    ++written;
    --in_flight;
    plan_next();
    if (progress) progress(ticks_done);
  }
  for (RenderSink* sink : sinks) sink->finish();
}

}  // namespace zarn
