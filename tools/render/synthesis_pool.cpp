#include "render/synthesis_pool.hpp"

#include <algorithm>
#include <functional>

namespace zarn {

TickBlock::TickBlock() : frames(new StereoFrame[kMaxTicks * kFramesPerBuffer]) {
  records.reserve(kMaxTicks);
  start_phases.reserve(kMaxTicks);
}

void TickBlock::clear() {
  records.clear();
  start_phases.clear();
}

void TickBlock::add(const TickRecord& record, double start_phase) {
  records.push_back(record);
  start_phases.push_back(start_phase);
}

int SynthesisPool::threads_for(int jobs, std::int64_t ticks) {
  const auto chunk = static_cast<std::int64_t>(kTicksPerChunk);
  return static_cast<int>(std::clamp<std::int64_t>((ticks + chunk - 1) / chunk, 1, std::max(jobs, 1)));
}

void SynthesisPool::submit(TickBlock& block) {
  std::vector<std::function<void()>> chunks;
  for (std::size_t first = 0; first < block.records.size(); first += kTicksPerChunk) {
    chunks.emplace_back([&block, first] {
      const std::size_t end = std::min(block.records.size(), first + kTicksPerChunk);
      for (std::size_t t = first; t < end; ++t) {
        synthesize_buffer(block.buffer(t), block.records[t].decided.request, block.start_phases[t]);
      }
    });
  }
  workers_.submit(block.synthesis, std::move(chunks));
}

}  // namespace zarn
