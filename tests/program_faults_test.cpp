// The program over the Linux layer when the system fails it while it runs, each
// case in a fresh process, headless (SDL's offscreen video: boxes go to stderr
// as "caption: text"): it must show its box and exit with 1, not spin or freeze.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sdl/layer_probe.hpp"
#include "win32.hpp"

namespace {

TEST(ProgramFaultsDeathTest, AFailureWhileRunningShowsItsBoxAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string capture =
      (std::filesystem::path(testing::TempDir()) / ("program_faults_" + std::to_string(getpid()) + ".raw")).string();
  const struct {
    const char* name;
    std::string disk_file;
    bool waits_fail;
    const char* box;
  } cases[] = {
      {"the wait for messages fails", capture, true, "ZARN: Failed to read the window's messages\\.\n$"},
      // SDL's disk driver gives up on its first write to /dev/full, and so does the replacement.
      {"the output goes and none takes over", "/dev/full", false,
       "ZARN: The audio output device stopped working\\.\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          alarm(20);  // a loop that spins or a stream that stopped would go on for ever
          setenv("SDL_VIDEODRIVER", "offscreen", 1);
          setenv("SDL_AUDIODRIVER", "disk", 1);
          setenv("SDL_DISKAUDIOFILE", c.disk_file.c_str(), 1);
          if (c.waits_fail) zarn::platform::fail_message_waits();
          char command_line[] = "";
          const int exit_code = WinMain(nullptr, nullptr, command_line, SW_SHOWDEFAULT);
          SDL_Quit();
          std::exit(exit_code);
        },
        testing::ExitedWithCode(1), c.box);
  }
  std::filesystem::remove(capture);
}

}  // namespace
