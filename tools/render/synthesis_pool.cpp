#include "render/synthesis_pool.hpp"

#include <algorithm>
#include <functional>

#include "synth/leg_levels.hpp"

namespace zarn {

TickBlock::TickBlock() : frames(new StereoFrame[kMaxTicks * kFramesPerBuffer]) {
  records.reserve(kMaxTicks);
  starts.reserve(kMaxTicks);
}

void TickBlock::clear() {
  records.clear();
  starts.clear();
}

void TickBlock::make_room_for_levels(bool with_currents) {
  if (!levels) levels.reset(new LegLevels[kMaxTicks * kFramesPerBuffer]);
  if (with_currents && !currents) currents.reset(new PhaseCurrents[kMaxTicks * kFramesPerBuffer]);
}

RenderedTicks TickBlock::rendered(bool with_currents) const {
  const std::size_t n = records.size() * kFramesPerBuffer;
  RenderedTicks out{records, {frames.get(), n}, {}, {}};
  if (levels) out.levels = {levels.get(), n};
  if (with_currents && currents) out.currents = {currents.get(), n};
  return out;
}

void TickBlock::add(const TickRecord& record, const DriveState& start) {
  records.push_back(record);
  starts.push_back(start);
}

int SynthesisPool::threads_for(int jobs, std::int64_t ticks) {
  const auto chunk = static_cast<std::int64_t>(kTicksPerChunk);
  const std::int64_t chunks = (ticks + chunk - 1) / chunk;
  return chunks <= 1 ? 0 : static_cast<int>(std::min<std::int64_t>(chunks, std::max(jobs, 1)));
}

void SynthesisPool::submit(TickBlock& block, bool levels, bool chain) {
  std::vector<std::function<void()>> chunks;
  for (std::size_t first = 0; first < block.records.size(); first += kTicksPerChunk) {
    chunks.emplace_back([&block, first, levels, chain] {
      const std::size_t end = std::min(block.records.size(), first + kTicksPerChunk);
      for (std::size_t t = first; t < end; ++t) {
        const DriveState& start = block.starts[t];
        const SynthRequest& request = block.records[t].decided.request;
        if (levels) tick_leg_levels(block.tick_levels(t), request, start.phase, start.carrier);
        if (!chain) synthesize_tick(block.buffer(t), request, start.phase, start.carrier);
      }
    });
  }
  workers_.submit(block.synthesis, std::move(chunks));
}

}  // namespace zarn
