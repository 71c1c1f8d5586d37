// Recording the lever tick by tick as a lever script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/lever_timeline.hpp"

namespace {

TEST(LeverRecorder, RunsOfTicksAsSteps) {
  struct Case {
    std::vector<int> ticks;
    std::string script;
  };
  const Case cases[] = {
      {{}, ""},
      {{0}, "0:1t"},
      {{0, 0, 0, -5, -5, 6, 0, 0}, "0:3t,-5:2t,6:1t,0:2t"},
      {{-1, -2, -1}, "-1:1t,-2:1t,-1:1t"},
  };
  for (const Case& c : cases) {
    zarn::LeverRecorder recorder;
    for (const int position : c.ticks) recorder.add(position);
    EXPECT_EQ(recorder.script(), c.script);
  }
}

TEST(LeverRecorder, KeepsAtMostTwentyFourHours) {
  zarn::LeverRecorder recorder;
  for (int tick = 0; tick < 1'728'000 - 1; ++tick) recorder.add(-5);
  recorder.add(3);
  recorder.add(3);
  recorder.add(-2);
  EXPECT_EQ(recorder.script(), "-5:1727999t,3:1t");
}

}  // namespace
