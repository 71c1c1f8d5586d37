// The --play file.
#include "app/lever_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drive/record_line.hpp"
#include "support/builtin_drive.hpp"

namespace {

// A single temporary file is rewritten for each text, so the cases run in sequence and depend on
// the write finishing before the loader opens the same path.
TEST(LoadLeverScript, TheFileAsTheRendererTakesIt) {
  const auto path = std::filesystem::path(testing::TempDir()) / "lever_file_test.txt";
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before it is read. Binary mode keeps "\r\n" as those two bytes on every platform.
  const auto load = [&path](const char* text) {
    std::ofstream(path, std::ios::binary) << text;
    return zarn::load_lever_script(path.string(), zarn::test::kLeverMin, zarn::test::kLeverMax);
  };
  // A second is 20 ticks of 0.05 s, so 1 s and 2 ticks make 22. The line end after the last step
  // must not count as part of its duration.
  EXPECT_EQ(zarn::total_ticks(load("-5:1s,0:2t\r\n")), 22);
  // The final newline is gone from the quoted step, so "-5:1s,\n" reports step 2 as empty. A space
  // inside a step is kept and makes the duration invalid.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"-5:1s,\n", "step 2 \"\": expected POS:DURATION"},
      {"", "step 1 \"\": expected POS:DURATION"},
      {"-5: 1s", "step 1 \"-5: 1s\": duration \" 1s\" is not a number of seconds"},
  };
  for (const auto& c : bad) {
    try {
      load(c.text);
      ADD_FAILURE() << c.text;
    } catch (const zarn::ScriptError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // With the file removed, the same path must fail with ScriptError, the type that malformed text
  // gives, so one handler covers both.
  std::filesystem::remove(path);
  EXPECT_THROW(zarn::load_lever_script(path.string(), zarn::test::kLeverMin, zarn::test::kLeverMax), zarn::ScriptError);
}

// A record names its drive; --play under another refuses it, naming both,
// unless told to play it anyway. A script without the line plays on any drive.
TEST(LoadPlayedScript, ARecordPlaysOnTheDriveItWasMadeOn) {
  const auto path = std::filesystem::path(testing::TempDir()) / "played_script_test.txt";
  const zarn::DriveDefinition& builtin = zarn::builtin_drive();
  zarn::DriveDefinition other = builtin;
  other.name = "Three and four";
  other.powering_notches = 3;
  other.braking_notches = 4;
  zarn::DriveDefinition renamed = builtin;  // the same drive under another name is another drive
  renamed.name = "Rising scale, again";
  // Returns the tick count of the steps alone; the drive line adds nothing to it.
  const auto play = [&path](const std::string& text, const zarn::DriveDefinition& drive, bool any_drive) {
    std::ofstream(path, std::ios::binary) << text;
    return zarn::total_ticks(zarn::load_played_script(path.string(), drive, any_drive));
  };
  const std::string on_builtin = zarn::record_drive_line(builtin) + "\n-3:1s,0:2t\n";
  const std::string on_other = zarn::record_drive_line(other) + "\r\n-3:1s,0:2t\n";
  EXPECT_EQ(play(on_builtin, builtin, false), 22);
  EXPECT_EQ(play(on_other, other, false), 22);
  EXPECT_EQ(play(on_other, builtin, true), 22);
  EXPECT_EQ(play("-3:1s,0:2t\n", other, false), 22);  // an old record
  // The first message is given whole, with both digests. The second stops after the recorded
  // drive's name, enough to show that a changed name alone causes the refusal.
  const struct {
    std::string text;
    const zarn::DriveDefinition& drive;
    std::string message;
  } refused[] = {
      {on_other, builtin,
       "recorded on the drive \"Three and four\" (" + zarn::definition_digest(other) + "), not on \"Rising scale\" (" +
           zarn::definition_digest(builtin) + ") playing now: give --any-drive to play it all the same"},
      {on_builtin, renamed, "recorded on the drive \"Rising scale\" ("},
  };
  for (const auto& c : refused) {
    try {
      play(c.text, c.drive, false);
      ADD_FAILURE() << c.text;
    } catch (const zarn::ScriptError& error) {
      // Only as many characters as the expected text has are compared, so a row may hold just the
      // start of a message.
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
