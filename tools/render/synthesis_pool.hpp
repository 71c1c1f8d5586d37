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
  WorkerPool::Batch synthesis;

  BufferFrames buffer(std::size_t tick) { return BufferFrames(&frames[tick * kFramesPerBuffer], kFramesPerBuffer); }
  RenderedTicks rendered() const { return {records, {frames.get(), records.size() * kFramesPerBuffer}, {}, {}}; }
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

  // Queues every buffer of the block; the block must stay put until wait() returns.
  void submit(TickBlock& block);
  // Waits until every buffer of the block is synthesised; rethrows what a worker threw.
  void wait(TickBlock& block) { workers_.wait(block.synthesis); }

 private:
  WorkerPool& workers_;
};

}  // namespace zarn
