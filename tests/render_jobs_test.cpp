// Rendering on several threads gives exactly the single-threaded output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/audio_file.hpp"
#include "render/render.hpp"
#include "render/trace.hpp"
#include "support/builtin_drive.hpp"
#include "support/memory_sink.hpp"

namespace zarn {
namespace {

using namespace test;  // the built-in's lever

using test::MemorySink;

// One render in a form that == can compare: the frames, and the trace rows joined into one text.
struct Rendered {
  std::vector<StereoFrame> frames;
  std::string trace;
};

// Renders into memory with the given number of jobs, and checks on the way that the sink was
// finished exactly once.
Rendered render_with(const LeverScript& script, int jobs) {
  MemorySink sink;
  RenderSink* const sinks[] = {&sink};
  render_script(builtin_drive(), script, sinks, {}, jobs);
  EXPECT_EQ(sink.finished, 1);
  std::string trace;
  for (const TickRecord& record : sink.records) trace += trace_row(record) + '\n';
  return {std::move(sink.frames), std::move(trace)};
}

// Through every mode and back, with a length that fills neither the blocks
// nor the workers' chunks evenly.
TEST(RenderJobs, EveryNumberOfJobsGivesTheSameSoundAndTrace) {
  // 400 + 3 + 41 + 300 + 1 = 745 ticks, which neither 8 nor any of the job counts below divides.
  const LeverScript script = parse_lever_script("-5:20s,0:3t,-2:41t,6:15s,0:1t");
  const Rendered one = render_with(script, 1);
  ASSERT_EQ(one.frames.size(), static_cast<std::size_t>(total_ticks(script)) * kFramesPerBuffer);
  for (const int jobs : {2, 7, 16}) {
    const Rendered many = render_with(script, jobs);
    EXPECT_TRUE(many.frames == one.frames) << jobs << " jobs";
    EXPECT_EQ(many.trace, one.trace) << jobs << " jobs";
  }
}

// Accepts one block and throws on the second, so the failure comes in the middle of a run. Being
// finished after that is itself a test failure.
class FailingSink final : public RenderSink {
 public:
  void consume(const RenderedTicks&) override {
    if (++consumed_ == 2) throw OutputError("disk full");
  }
  void finish() override { ADD_FAILURE() << "finished after a failure"; }

 private:
  int consumed_ = 0;
};

// The script is 2400 ticks long, so fewer records in the second sink mean that the run was cut
// short. That sink must not be finished either, though it did not fail itself.
TEST(RenderJobs, AFailingSinkStopsTheWorkersAndReachesTheCaller) {
  FailingSink failing;
  MemorySink after;
  RenderSink* const sinks[] = {&failing, &after};
  EXPECT_THROW(render_script(builtin_drive(), parse_lever_script("-5:120s"), sinks, {}, 4), OutputError);
  EXPECT_LT(after.records.size(), 2400u);
  EXPECT_EQ(after.finished, 0);
}

}  // namespace
}  // namespace zarn
