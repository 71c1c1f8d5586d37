// The program over the Linux layer when the system fails it while it runs, each
// case in a fresh process, headless (SDL's offscreen video: boxes go to stderr
// as "caption: text"): it must show its box and exit with 1, not spin or freeze.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// --play of a file that is no script: exit 2 with one short line saying why,
// whatever the file holds or is; nothing of it reaches the terminal raw.
TEST(ProgramFaultsDeathTest, PlayRefusesWhatIsNoScriptWithOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto folder = std::filesystem::path(testing::TempDir()) / ("program_faults_play_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto write = [&folder](const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
    return (folder / name).string();
  };
  const std::string escapes = write("esc\x1b[2Jname.txt", "\x1b]0;PWNED\x07\x1b[2J5:1t");
  const std::string locked = write("locked.txt", "5:1t");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // One step of 2 MB: its message quotes 40 bytes of it, and of its duration.
  const std::string long_step = write("long_step.txt", "5:" + std::string(2 << 20, '1') + "x");
  // 16 MiB and one byte of a valid script: more than any script can be.
  std::string steps;
  while (steps.size() <= (16 << 20)) steps += "5:1t,";
  const std::string too_long = write("too_long.txt", steps + "5:1t");
  const struct {
    const char* name;
    std::string path;
    bool as_nobody;
    std::string message;  // the whole of stderr
  } cases[] = {
      {"a missing file", (folder / "none.txt").string(), false, ": No such file or directory\n$"},
      // Root reads any file: the program runs as nobody for this one.
      {"an unreadable file", locked, true, ": Permission denied\n$"},
      {"a directory", folder.string(), false, ": is a directory\n$"},
      {"an endless input", "/dev/zero", false, "^zarn: --play /dev/zero: longer than any script\n$"},
      {"a file longer than any script", too_long, false, ": longer than any script\n$"},
      {"control characters in the name and the script", escapes, false,
       "/esc\\\\x1b\\[2Jname\\.txt: step 1 \"\\\\x1b\\]0;PWNED\\\\x07\\\\x1b\\[2J5:1t\": "
       "lever position \"\\\\x1b\\]0;PWNED\\\\x07\\\\x1b\\[2J5\" is not an integer\n$"},
      {"a step of 2 MB", long_step, false,
       ": step 1 \"5:1{38}\\.\\.\\.\": duration \"1{40}\\.\\.\\.\" needs the unit t \\(ticks\\) or s \\(seconds\\)\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto play = [&c] {
      alarm(20);  // an endless input taken in would go on for ever
      if (c.as_nobody && geteuid() == 0 && setuid(65534) != 0) std::exit(99);
      std::string words[] = {"zarn", "--play", c.path};
      char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
      __argc = 3;
      __argv = argv;
      char command_line[] = "";
      std::exit(WinMain(nullptr, nullptr, command_line, SW_SHOWDEFAULT));
    };
    EXPECT_EXIT(play(), testing::ExitedWithCode(2), c.message);
  }
  std::filesystem::remove_all(folder);
}

// --drive of a file that is no drive, or a --play script beyond the drive's
// lever: exit 2 with the one line saying why, before any window.
TEST(ProgramFaultsDeathTest, DriveRefusesWhatIsNoDriveWithOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto folder = std::filesystem::path(testing::TempDir()) / ("program_faults_drive_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string bad = (folder / "bad.toml").string();
  std::ofstream(bad) << "name = \"Bad\"\n";
  const std::string script = (folder / "script.txt").string();
  std::ofstream(script) << "-8:1t\n";
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string message;  // the whole of stderr
  } cases[] = {
      {"a missing file", {"--drive", (folder / "none.toml").string()}, ": No such file or directory\n$"},
      {"a definition that does not load", {"--drive", bad}, "^zarn: .*/bad.toml:1:1: description: missing\n$"},
      {"a script beyond the built-in's lever", {"--play", script},
       ": step 1 \"-8:1t\": lever position -8 is outside -5 to 6\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = [&c] {
      alarm(20);
      std::vector<std::string> words{"zarn"};
      words.insert(words.end(), c.words.begin(), c.words.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      __argc = static_cast<int>(words.size());
      __argv = argv.data();
      char command_line[] = "";
      std::exit(WinMain(nullptr, nullptr, command_line, SW_SHOWDEFAULT));
    };
    EXPECT_EXIT(start(), testing::ExitedWithCode(2), c.message);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
