#pragma once

#include <vector>

#include "render/render.hpp"

namespace zarn::test {

// Keeps everything a run gives its sinks, in order.
class MemorySink final : public RenderSink {
 public:
  void consume(const RenderedTicks& block) override {
    records.insert(records.end(), block.ticks.begin(), block.ticks.end());
    frames.insert(frames.end(), block.frames.begin(), block.frames.end());
  }
  void finish() override { ++finished; }

  std::vector<TickRecord> records;
  std::vector<StereoFrame> frames;
  int finished = 0;
};

}  // namespace zarn::test
