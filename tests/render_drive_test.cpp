// zarn-render --drive: a definition's drive, or one line and nothing written.
#include <gtest/gtest.h>

#include <string>

#include "support/render_process.hpp"

namespace zarn {
namespace {

class RenderDrive : public RenderProcess {};

// Both runs use the same definition: the first is given a script, the second no --lever at all, so
// the drive falls back on the run its own file describes.
TEST_F(RenderDrive, ADefinitionsLeverAndDefaultRunAreItsOwn) {
  // A short lever: its default run is P3 for 60 s, N for 10 s, B4 for 30 s.
  const std::string drive = ZARN_DRIVES_DIR "/short-lever-linear.toml";
  std::string output;
  ASSERT_EQ(run("--drive " + drive + " --lever=-3:2t,4:1t -o {dir}/run.raw --trace {dir}/run.csv", &output), 0) << output;
  const std::string trace = read_file(at("run.csv"));
  // The leading newline ties the text to the start of a row, so tick 1 cannot match the end of 11
  // or 21. The script has 2 ticks at -3 and 1 at 4, so row 3 is the first one braking.
  EXPECT_NE(trace.find("\n1,-3,0,0,36,4,0,0.8999999999999999,0,0,449,"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n3,4,0.3588008888888889,0,36,5,"), std::string::npos) << trace;  // 5 Hz while braking

  ASSERT_EQ(run("--drive " + drive + " -o {dir}/default.raw --trace {dir}/default.csv", &output), 0) << output;
  const std::string default_run = read_file(at("default.csv"));
  // At 0.05 s a tick, 60 s are rows 1 to 1200, the 10 s of N end at row 1400, and the 30 s of B4
  // end at row 2000.
  EXPECT_NE(default_run.find("\n1200,-3,"), std::string::npos);
  EXPECT_NE(default_run.find("\n1201,0,"), std::string::npos);
  EXPECT_NE(default_run.find("\n2000,4,"), std::string::npos);
}

// The trace's last column is the carrier: a free one's own through the
// start, then 18 × the fundamental once the carrier locks to it.
TEST_F(RenderDrive, TheTraceGivesAFreeCarriersFrequencyAndALockedOnes) {
  std::string output;
  ASSERT_EQ(run("--drive " ZARN_DRIVES_DIR "/constant-carrier-start.toml --lever=-5:85t -o {dir}/run.raw "
                "--trace {dir}/run.csv",
                &output),
            0)
      << output;
  const std::string trace = read_file(at("run.csv"));
  // The rows sought below are matched by position, so the order of the columns is pinned first.
  EXPECT_EQ(trace.substr(0, trace.find('\n')),
            "tick,lever,speed,mode,segments,fundamental_hz,modulation,gain,speed_bar,ramp_bar,effort_bar,phase,carrier_hz,"
            "mode_index");
  // While the carrier is free, the segments column is 0 and carrier_hz is the definition's 1050
  // Hz. The phase is what 0.512473 Hz gains in one tick of 0.05 s.
  EXPECT_NE(trace.find("\n2,-5,0.25948,0,0,0.512473,0.001996,1,25,7,500,0.025623649999999998,1050,0\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("\n85,-5,20.08224214328703,9,18,39.662428232991886,"), std::string::npos) << trace;
  EXPECT_NE(trace.find(",713.9237081938539,1\n"), std::string::npos) << trace;  // 18 × 39.662428232991886, entry 1
}

TEST_F(RenderDrive, PicturesAndVideosOfADriveAreWritten) {
  std::string output;
  // No -o is needed here, since a picture or a video counts as something to write. The lever goes
  // from -12 to 12, further than the built-in drive's -5 to 6.
  ASSERT_EQ(run("--drive " ZARN_DRIVES_DIR "/pentatonic-twelve-notch.toml --lever=-12:3s,12:1s --plot {dir}/run.png "
                "--video {dir}/run.mkv",
                &output),
            0)
      << output;
  EXPECT_GT(std::filesystem::file_size(at("run.png")), 0u);
  EXPECT_GT(std::filesystem::file_size(at("run.mkv")), 0u);
}

TEST_F(RenderDrive, WhatIsWrongWithTheDefinitionIsOneLineAndNothingIsWritten) {
  write_file(at("bad.toml"), "name = \"Bad\"\n[lever]\npowering = 40\n");
  // One byte over 1 MiB, the smallest file that is too long. A run of # is a single TOML comment,
  // so it is the length that is refused and not the syntax.
  write_file(at("huge.toml"), std::string((1 << 20) + 1, '#'));
  // 200 000 levels of dotted key: the TOML parser's recursion overflowed the stack (SIGSEGV) on these 400 KB.
  std::string deep = "x";
  // The result is about 400 KB, under the size limit, so it gets as far as the nesting check. The
  // dots stand in the even columns, which puts the 65th, the first beyond 64 levels, in column 130
  // as the message says.
  for (int i = 0; i < 200'000; ++i) deep += ".x";
  write_file(at("deep.toml"), deep + " = 1\n");
  std::string fast = read_file(ZARN_DRIVES_DIR "/constant-carrier-start.toml");
  // The 9 characters of "hz = 1050" are swapped for the bound itself, which is already refused. If
  // the definition stopped holding that text, replace() would throw and the test would fail.
  fast.replace(fast.find("hz = 1050"), 9, "hz = 11025");
  write_file(at("fast.toml"), fast);
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case kCases[] = {
      {"--drive {dir}/bad.toml", "zarn-render: {dir}/bad.toml:1:1: description: missing\n"},
      {"--drive {dir}/none.toml", "zarn-render: --drive: {dir}/none.toml: No such file or directory\n"},
      {"--drive {dir}", "zarn-render: --drive: {dir}: is a directory\n"},
      {"--drive {dir}/deep.toml",
       "zarn-render: {dir}/deep.toml:1:130: nests deeper than 64 levels (tables and arrays open, with the dots of a "
       "key)\n"},
      {"--drive {dir}/huge.toml", "zarn-render: --drive: {dir}/huge.toml: longer than any drive definition (1 MiB)\n"},
      {"--drive {dir}/fast.toml",
       "zarn-render: {dir}/fast.toml:33:6: modes[0].carrier.hz: 11025 Hz or more leaves fewer than four frames a "
       "segment: must be below 11025\n"},
      {"--drive " ZARN_DRIVES_DIR "/short-lever-linear.toml --lever=-5:1t",
       "zarn-render: --lever: step 1 \"-5:1t\": lever position -5 is outside -3 to 4\n"},
  };
  const std::string dir = at("").parent_path().string();
  // Each case is copied because its message is edited. Only the message is expanded here: run()
  // fills in {dir} in the arguments itself.
  for (Case c : kCases) {
    for (std::size_t pos; (pos = c.message.find("{dir}")) != std::string::npos;) c.message.replace(pos, 5, dir);
    std::string output;
    // Both outputs are asked for in every case, so that the absence of both files shows the
    // refusal came before anything was created.
    EXPECT_EQ(run(c.arguments + " -o {dir}/out.wav --trace {dir}/out.csv", &output), 2) << c.arguments;
    EXPECT_EQ(output, c.message) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(at("out.wav"))) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(at("out.csv"))) << c.arguments;
  }
}

}  // namespace
}  // namespace zarn
