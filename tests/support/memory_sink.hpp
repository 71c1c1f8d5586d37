#pragma once

#include <span>
#include <vector>

#include "render/audio_file.hpp"

namespace zarn::test {

// Keeps every frame the renderer writes, in order.
class MemorySink final : public AudioSink {
 public:
  void write(std::span<const StereoFrame> frames) override { frames_.insert(frames_.end(), frames.begin(), frames.end()); }
  void finish() override {}
  std::vector<StereoFrame> frames_;
};

}  // namespace zarn::test
