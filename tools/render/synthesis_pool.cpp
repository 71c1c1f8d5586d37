/*
 * Holds blocks of planned ticks and cuts their synthesis into chunks that run on the shared
 * workers. Each tick starts from the phase and carrier stored with it, so chunks can run in any
 * order and write only their own buffers.
 */
#include "render/synthesis_pool.hpp"

#include <algorithm>
#include <functional>

namespace zarn {

TickBlock::TickBlock() : frames(new StereoFrame[kMaxTicks * kFramesPerBuffer]) {
  records.reserve(kMaxTicks);
  starts.reserve(kMaxTicks);
}

void TickBlock::clear() {
  records.clear();
  starts.clear();
}

void TickBlock::add(const TickRecord& record, const DriveState& start) {
  records.push_back(record);
  starts.push_back(start);
}

int SynthesisPool::threads_for(int jobs, std::int64_t ticks) {
  const auto chunk = static_cast<std::int64_t>(kTicksPerChunk);
  // Rounds up: 8 ticks make 1 chunk and need no thread, 9 make 2.
  const std::int64_t chunks = (ticks + chunk - 1) / chunk;
  return chunks <= 1 ? 0 : static_cast<int>(std::min<std::int64_t>(chunks, std::max(jobs, 1)));
}

void SynthesisPool::submit(TickBlock& block) {
  std::vector<std::function<void()>> chunks;
  for (std::size_t first = 0; first < block.records.size(); first += kTicksPerChunk) {
    // The task refers to the block itself, so its records must not change before the wait.
    chunks.emplace_back([&block, first] {
      const std::size_t end = std::min(block.records.size(), first + kTicksPerChunk);
      for (std::size_t t = first; t < end; ++t) {
        const DriveState& start = block.starts[t];
        synthesize_tick(block.buffer(t), block.records[t].decided.request, start.phase, start.carrier);
      }
    });
  }
  workers_.submit(block.synthesis, std::move(chunks));
}

}  // namespace zarn
