#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/render.hpp"
#include "render/worker_pool.hpp"
#include "drive/drive_model.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {

// Consecutive planned ticks and room for their buffers (left uninitialised:
// every frame is synthesised before a sink sees it).
struct TickBlock {
  static constexpr std::size_t kMaxTicks = 256;  // 12.8 s of sound, 2.26 MB of frames

  TickBlock();

  std::vector<TickRecord> records;
  std::vector<DriveState> starts;  // the phase and carrier each tick starts from
  std::unique_ptr<StereoFrame[]> frames;
  // Made only when the sound or a sink needs them (make_room_for_levels).
  std::unique_ptr<LegLevels[]> levels;
  std::unique_ptr<PhaseCurrents[]> currents;
  WorkerPool::Batch synthesis;

  BufferFrames buffer(std::size_t tick) { return BufferFrames(&frames[tick * kFramesPerBuffer], kFramesPerBuffer); }
  std::span<LegLevels, kFramesPerBuffer> tick_levels(std::size_t tick) {
    return std::span<LegLevels, kFramesPerBuffer>(&levels[tick * kFramesPerBuffer], kFramesPerBuffer);
  }
  std::span<PhaseCurrents, kFramesPerBuffer> tick_currents(std::size_t tick) {
    return std::span<PhaseCurrents, kFramesPerBuffer>(&currents[tick * kFramesPerBuffer], kFramesPerBuffer);
  }
  RenderedTicks rendered(bool with_currents) const;
  void make_room_for_levels(bool with_currents);
  void clear();
  void add(const TickRecord& record, const DriveState& start);
};

// The buffers of submitted blocks, synthesised on the workers a few ticks at a time.
class SynthesisPool {
 public:
  static constexpr std::size_t kTicksPerChunk = 8;  // what a task synthesises: a fraction of a millisecond

  explicit SynthesisPool(WorkerPool& workers) : workers_(workers) {}

  // The threads a run of `ticks` can keep busy with `jobs` asked for: one a
  // chunk, and none for a single chunk, which the caller synthesises sooner
  // than a thread starts (8 ticks take about 0.1 ms).
  static int threads_for(int jobs, std::int64_t ticks);

  // Queues every buffer of the block; the block must stay put until wait()
  // returns. With `levels`, each tick's leg levels are made into the block
  // too, and with `chain` only they: the sound is then the writer's, tick
  // after tick (shape_tick carries its state).
  void submit(TickBlock& block, bool levels = false, bool chain = false);
  // Waits until every buffer of the block is synthesised; rethrows what a worker threw.
  void wait(TickBlock& block) { workers_.wait(block.synthesis); }

 private:
  WorkerPool& workers_;
};

}  // namespace zarn
