// Rendering on several threads gives exactly the single-threaded output.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "render/render.hpp"
#include "support/memory_sink.hpp"

namespace zarn {
namespace {

using test::MemorySink;

struct Rendered {
  std::vector<StereoFrame> frames;
  std::string trace;
};

Rendered render_with(const LeverScript& script, int jobs) {
  MemorySink sink;
  std::FILE* trace = std::tmpfile();
  render_script(script, sink, trace, {}, jobs);
  std::string text(static_cast<std::size_t>(std::ftell(trace)), '\0');
  std::rewind(trace);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), trace), text.size());
  std::fclose(trace);
  return {std::move(sink.frames_), std::move(text)};
}

// Through every mode and back, with a length that fills neither the blocks
// nor the workers' chunks evenly.
TEST(RenderJobs, EveryNumberOfJobsGivesTheSameSoundAndTrace) {
  const LeverScript script = parse_lever_script("-5:20s,0:3t,-2:41t,6:15s,0:1t");
  const Rendered one = render_with(script, 1);
  ASSERT_EQ(one.frames.size(), static_cast<std::size_t>(total_ticks(script)) * kFramesPerBuffer);
  for (const int jobs : {2, 7, 16}) {
    const Rendered many = render_with(script, jobs);
    EXPECT_TRUE(many.frames == one.frames) << jobs << " jobs";
    EXPECT_EQ(many.trace, one.trace) << jobs << " jobs";
  }
}

class FailingSink final : public AudioSink {
 public:
  void write(std::span<const StereoFrame>) override {
    if (++writes_ == 2) throw OutputError("disk full");
  }
  void finish() override {}

 private:
  int writes_ = 0;
};

TEST(RenderJobs, AFailingWriteStopsTheWorkersAndReachesTheCaller) {
  FailingSink sink;
  EXPECT_THROW(render_script(parse_lever_script("-5:120s"), sink, nullptr, {}, 4), OutputError);
}

}  // namespace
}  // namespace zarn
