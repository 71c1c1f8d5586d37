// The --play file.
#include "app/lever_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(LoadLeverScript, TheFileAsTheRendererTakesIt) {
  const auto path = std::filesystem::path(testing::TempDir()) / "lever_file_test.txt";
  // Binary mode brings the line ends to the loader unchanged. The stream is a temporary, closed at
  // the end of its statement, so the text is on disk before it is loaded.
  const auto load = [&path](const char* text) {
    std::ofstream(path, std::ios::binary) << text;
    return zarn::load_lever_script(path.string());
  };
  // 1 s is 20 ticks and 2t adds 2; the line end is not part of the last step.
  EXPECT_EQ(zarn::total_ticks(load("-5:1s,0:2t\r\n")), 22);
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
  // With the file gone, the same path must give a ScriptError as well.
  std::filesystem::remove(path);
  EXPECT_THROW(zarn::load_lever_script(path.string()), zarn::ScriptError);
}

}  // namespace
