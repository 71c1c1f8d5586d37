// Recording the lever tick by tick as a lever script, and playing one.
#include "drive/lever_timeline.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/builtin_drive.hpp"

namespace {

// Equal positions in a row grow one step, and a change starts another, even on return to an
// earlier position. Three ticks at 0 are written as 0.15s.
TEST(LeverRecorder, RunsOfTicksAsSteps) {
  struct Case {
    std::vector<int> ticks;
    std::string script;
  };
  const Case cases[] = {
      {{}, ""},
      {{0}, "0:0.05s"},
      {{0, 0, 0, -5, -5, 6, 0, 0}, "0:0.15s,-5:0.1s,6:0.05s,0:0.1s"},
      {{-1, -2, -1}, "-1:0.05s,-2:0.05s,-1:0.05s"},
  };
  for (const Case& c : cases) {
    zarn::LeverRecorder recorder;
    for (const int position : c.ticks) EXPECT_TRUE(recorder.add(position));
    EXPECT_EQ(recorder.script(), c.script);
    EXPECT_EQ(recorder.ticks(), static_cast<std::int64_t>(c.ticks.size()));
  }
}

TEST(LeverRecorder, KeepsAtMostTwentyFourHours) {
  zarn::LeverRecorder recorder;
  // Stops one tick short of the limit: 1,727,999 ticks are 86,399.95 s. The next tick fills the
  // recording.
  for (int tick = 0; tick < 1'728'000 - 1; ++tick) recorder.add(-5);
  EXPECT_TRUE(recorder.add(3));
  // Once full, a tick is refused whether it would extend the last step or start a new one, and the
  // script and count stay as they were.
  EXPECT_FALSE(recorder.add(3));
  EXPECT_FALSE(recorder.add(-2));
  EXPECT_EQ(recorder.script(), "-5:86399.95s,3:0.05s");
  EXPECT_EQ(recorder.ticks(), 1'728'000);
}

TEST(LeverPlayer, EachTickItsPositionThenNothing) {
  const zarn::LeverScript script = zarn::test::parse_lever_script("-5:2t,0:1t,6:0.1s");
  zarn::LeverPlayer player(script);
  // The steps give 2 + 1 + 2 positions. The end is asked for twice, since a finished player must
  // go on returning nothing.
  const std::optional<int> expected[] = {-5, -5, 0, 6, 6, std::nullopt, std::nullopt};
  for (const std::optional<int>& position : expected) EXPECT_EQ(player.next(), position);
  // Steps of no ticks play nothing.
  const zarn::LeverScript gaps{{1, 0}, {2, 1}, {3, 0}};
  // The leading empty step is passed over within the same call, so the first answer is already 2.
  zarn::LeverPlayer gapped(gaps);
  EXPECT_EQ(gapped.next(), 2);
  EXPECT_EQ(gapped.next(), std::nullopt);
}

TEST(LeverPlayer, ARecordedDrivePlaysBackTickForTick) {
  const int drive[] = {0, 0, -5, -5, -5, 3, 6, 6, 0};
  zarn::LeverRecorder recorder;
  for (const int position : drive) recorder.add(position);
  const zarn::LeverScript script = zarn::test::parse_lever_script(recorder.script());
  zarn::LeverPlayer player(script);
  for (const int position : drive) EXPECT_EQ(player.next(), position);
  EXPECT_EQ(player.next(), std::nullopt);
}

}  // namespace
