#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/render.hpp"
#include "synth/synthesizer.hpp"

namespace zarn {

// Consecutive planned ticks and room for their buffers (left uninitialised:
// every frame is synthesised before a sink sees it).
struct TickBlock {
  static constexpr std::size_t kMaxTicks = 256;  // 12.8 s of sound, 2.26 MB of frames

  TickBlock();

  std::vector<TickRecord> records;
  std::vector<double> start_phases;  // the carrier phase each tick starts from
  std::unique_ptr<StereoFrame[]> frames;
  std::int64_t chunks_left = 0;  // guarded by the pool's mutex

  BufferFrames buffer(std::size_t tick) { return BufferFrames(&frames[tick * kFramesPerBuffer], kFramesPerBuffer); }
  RenderedTicks rendered() const { return {records, {frames.get(), records.size() * kFramesPerBuffer}}; }
  void clear();
  void add(const TickRecord& record, double start_phase);
};

// Threads that synthesise the buffers of submitted blocks, a few ticks at a time.
class SynthesisPool {
 public:
  // Throws RunError when the threads cannot all start (none is left running).
  explicit SynthesisPool(int workers);
  SynthesisPool(const SynthesisPool&) = delete;
  SynthesisPool& operator=(const SynthesisPool&) = delete;
  ~SynthesisPool();

  // Queues every buffer of the block; the block must stay put until wait() returns.
  void submit(TickBlock& block);
  // Waits until every buffer of the block is synthesised; rethrows what a worker threw.
  void wait(TickBlock& block);

 private:
  struct Chunk {
    TickBlock* block;
    std::size_t first;
  };

  void work();
  void stop();  // the workers return once they are done with the chunk they hold

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  std::deque<Chunk> queue_;  // at most the chunks of the blocks in flight
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zarn
