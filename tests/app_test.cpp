// The program's own code over the Linux layer, headless: SDL's offscreen video
// (message boxes go to stderr as "caption: text") and disk audio.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/audio_stream.hpp"
#include "app/program_state.hpp"
#include "app/main_window_proc.hpp"
#include "win32.hpp"
#include "support/builtin_drive.hpp"
#include "support/settle.hpp"

namespace {

using zarn::audio_stream;
using zarn::drive_state;
using zarn::kBufferBytes;
using zarn::kFramesPerBuffer;
using zarn::StereoFrame;

void use_headless_drivers(const char* video = "offscreen", const char* audio = "disk") {
  setenv("SDL_VIDEODRIVER", video, 1);
  setenv("SDL_AUDIODRIVER", audio, 1);
  const auto capture = std::filesystem::path(testing::TempDir()) / ("app_test_" + std::to_string(getpid()) + ".raw");
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
}

// As the layer's main does it, SDL's own allocations given back at the end.
[[noreturn]] void run_program() {
  char command_line[] = "";
  const int exit_code = WinMain(nullptr, nullptr, command_line, SW_SHOWDEFAULT);
  SDL_Quit();
  std::exit(exit_code);
}

bool is_silent(const WAVEHDR& header) {
  const auto* frames = reinterpret_cast<const StereoFrame*>(header.lpData);
  return std::all_of(frames, frames + kFramesPerBuffer, [](const StereoFrame& f) { return f == StereoFrame{0, 0}; });
}

// The state a forged or stray message must leave alone.
struct Snapshot {
  zarn::DriveState drive;
  std::array<LPSTR, zarn::kBufferCount> data;
  std::array<DWORD, zarn::kBufferCount> lengths;

  static Snapshot take() {
    return {drive_state,
            {audio_stream.headers[0].lpData, audio_stream.headers[1].lpData},
            {audio_stream.headers[0].dwBufferLength, audio_stream.headers[1].dwBufferLength}};
  }
  void expect_unchanged() const {
    EXPECT_EQ(drive_state.speed, drive.speed);
    EXPECT_EQ(drive_state.phase, drive.phase);
    for (std::size_t i = 0; i < zarn::kBufferCount; ++i) {
      EXPECT_EQ(audio_stream.headers[i].lpData, data[i]);
      EXPECT_EQ(audio_stream.headers[i].dwBufferLength, lengths[i]);
    }
  }
};

// A window of the program's procedure, its stream, and the global state reset
// around each test.
class AppWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    use_headless_drivers();
    static const ATOM registered = [] {
      WNDCLASSA window_class{};
      window_class.lpfnWndProc = zarn::main_window_proc;
      window_class.lpszClassName = "app_test";
      return RegisterClassA(&window_class);
    }();
    ASSERT_NE(registered, 0);
  }

  void SetUp() override {
    drive_state = {};
    window_ = CreateWindowExA(0, "app_test", "ZARN", WS_VISIBLE | WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, 320, 240,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    zarn::release_audio_stream();
    if (DestroyWindow(window_)) {
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      }
    }
  }

  // Dispatches messages up to the stream's next buffer-done one, which it
  // returns undispatched: until it is dispatched, its header is the program's.
  // Those of an earlier test's device, given back at its release, pass by.
  MSG next_buffer_done() {
    MSG message{};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      if (message.message == MM_WOM_DONE && std::bit_cast<HWAVEOUT>(message.wParam) == audio_stream.device) break;
      DispatchMessageA(&message);
    }
    return message;
  }

  void settle() { zarn::test::settle(window_); }

  HWND window_ = nullptr;
};

TEST_F(AppWindow, DestroyPostsQuitZeroAndEveryOtherMessageGetsTheDefaultResult) {
  EXPECT_EQ(zarn::main_window_proc(window_, WM_DESTROY, 0, 0), 0);
  MSG message;
  ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.wParam, 0u);

  for (const UINT other : {WM_USER + 5, MM_WOM_DONE}) {
    EXPECT_EQ(zarn::main_window_proc(window_, other, 3, 4), DefWindowProcA(window_, other, 3, 4));
  }
  // Closing goes through default handling, which destroys the window: the loop ends with 0.
  EXPECT_EQ(zarn::main_window_proc(window_, WM_CLOSE, 0, 0), DefWindowProcA(nullptr, WM_CLOSE, 0, 0));
  ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_FALSE(DestroyWindow(window_));
}

TEST_F(AppWindow, PrimingQueuesTwoSilentHeadersAndTicksRefillThemInTurn) {
  zarn::open_audio_stream(window_);
  ASSERT_NE(audio_stream.device, nullptr);
  for (std::size_t i = 0; i < zarn::kBufferCount; ++i) {
    EXPECT_EQ(audio_stream.headers[i].lpData, reinterpret_cast<LPSTR>(audio_stream.buffers[i].get()));
  }

  // Header 0 comes back first, then they alternate, each still as primed; each
  // one dispatched runs one tick, which moves the drive exactly as the model says.
  zarn::DriveState expected;
  std::array<StereoFrame, kFramesPerBuffer> frames;
  for (const std::size_t turn : {0u, 1u, 0u, 1u}) {
    SCOPED_TRACE(turn);
    const MSG done = next_buffer_done();
    ASSERT_EQ(done.message, MM_WOM_DONE);
    ASSERT_EQ(std::bit_cast<const WAVEHDR*>(done.lParam), &audio_stream.headers[turn]);
    const WAVEHDR& header = audio_stream.headers[turn];
    EXPECT_EQ(header.dwBufferLength, kBufferBytes);
    EXPECT_EQ(header.dwLoops, 1u);
    EXPECT_EQ(header.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_PREPARED),
              WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_PREPARED);
    EXPECT_TRUE(is_silent(header));  // primed silence, then neutral ticks at standstill
    zarn::test::run_drive_tick(expected, 0, frames);
    DispatchMessageA(&done);
    EXPECT_EQ(drive_state.phase, expected.phase);
    EXPECT_EQ(drive_state.speed, expected.speed);
  }
}

TEST_F(AppWindow, ForgedBufferDoneChangesNothing) {
  zarn::open_audio_stream(window_);
  const HWAVEOUT own_device = audio_stream.device;
  // A header and buffer of another program's, prepared-looking and patterned.
  static std::array<char, kBufferBytes> foreign_buffer;
  foreign_buffer.fill('\x5a');
  const std::array<char, kBufferBytes> pattern = foreign_buffer;
  WAVEHDR foreign{};
  foreign.lpData = foreign_buffer.data();
  foreign.dwBufferLength = kBufferBytes;
  foreign.dwFlags = WHDR_PREPARED | WHDR_DONE;
  foreign.dwLoops = 1;
  const WAVEHDR foreign_before = foreign;
  int other = 0;
  const auto foreign_device = reinterpret_cast<HWAVEOUT>(&other);

  const Snapshot before = Snapshot::take();
  const struct {
    HWAVEOUT device;
    WAVEHDR* header;
  } forgeries[] = {
      {own_device, &foreign},
      {own_device, nullptr},
      {own_device, &audio_stream.headers[1]},  // still queued behind header 0
      {foreign_device, &audio_stream.headers[0]},
      {nullptr, &audio_stream.headers[1]},
      {nullptr, nullptr},
  };
  for (const auto& forged : forgeries) {
    EXPECT_EQ(zarn::main_window_proc(window_, MM_WOM_DONE, std::bit_cast<WPARAM>(forged.device),
                                     std::bit_cast<LPARAM>(forged.header)),
              DefWindowProcA(window_, MM_WOM_DONE, 0, 0));
  }
  before.expect_unchanged();
  EXPECT_EQ(std::memcmp(&foreign, &foreign_before, sizeof foreign), 0);
  EXPECT_EQ(foreign_buffer, pattern);
  // The genuine messages still tick.
  MSG done = next_buffer_done();
  ASSERT_EQ(std::bit_cast<const WAVEHDR*>(done.lParam), &audio_stream.headers[0]);
  DispatchMessageA(&done);
  EXPECT_NE(drive_state.phase, before.drive.phase);
  // The same message again, once the tick has queued its buffer anew.
  const Snapshot after_tick = Snapshot::take();
  const std::vector<char> queued(audio_stream.headers[0].lpData, audio_stream.headers[0].lpData + kBufferBytes);
  DispatchMessageA(&done);
  after_tick.expect_unchanged();
  EXPECT_TRUE(std::equal(queued.begin(), queued.end(), audio_stream.headers[0].lpData));
}

TEST_F(AppWindow, ReleaseStopsAndClosesTheDeviceAndLaterMessagesAreIgnored) {
  zarn::open_audio_stream(window_);
  MSG done = next_buffer_done();
  ASSERT_EQ(done.message, MM_WOM_DONE);
  DispatchMessageA(&done);
  const HWAVEOUT device = audio_stream.device;
  zarn::release_audio_stream();
  EXPECT_EQ(audio_stream.device, nullptr);
  for (std::size_t i = 0; i < zarn::kBufferCount; ++i) {
    EXPECT_EQ(audio_stream.buffers[i], nullptr);
    EXPECT_EQ(audio_stream.headers[i].lpData, nullptr);
  }
  // Closed: a device still holding a header would have refused to close.
  EXPECT_EQ(waveOutReset(device), MMSYSERR_INVALHANDLE);
  // The headers the reset gave back arrive after the end and must not tick.
  const Snapshot after = Snapshot::take();
  settle();
  after.expect_unchanged();
}

// Start-up and run failures: the box text on stderr and exit code 1. Each case
// runs in a fresh process, since the class can be registered only once.
TEST(AppFailureDeathTest, FailuresShowTheirBoxAndExitWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    const char* video;
    const char* audio;
    bool take_class;
    double start_phase;  // outside [0, 1) makes the first tick throw
    const char* box;
  } cases[] = {
      {"class taken", "offscreen", "disk", true, 0, "^ZARN: Failed to register a window class\\.\n$"},
      {"no window", "nonexistent", "disk", false, 0, "ZARN: Failed to create a window\\.\n$"},
      {"no audio device", "offscreen", "nonexistent", false, 0, "ZARN: Failed to open the audio output device\\.\n$"},
      {"failing tick", "offscreen", "disk", false, 2.0, "ZARN: start phase must lie in \\[0, 1\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          use_headless_drivers(c.video, c.audio);
          if (c.take_class) {
            WNDCLASSA window_class{};
            window_class.lpfnWndProc = DefWindowProcA;
            window_class.lpszClassName = "zarn";
            RegisterClassA(&window_class);
          }
          drive_state.phase = c.start_phase;
          run_program();
        },
        testing::ExitedWithCode(1), c.box);
  }
}

[[noreturn]] void record_to(const std::string& path, const std::filesystem::path& capture) {
  use_headless_drivers();
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  std::string words[] = {"zarn", "--record", path};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  __argc = 3;
  __argv = argv;
  run_program();
}

// A --record path that cannot be written: told at start-up, before a window
// or any sound, exit code 1, nothing left in the folder.
TEST(AppFailureDeathTest, AnUnwritableRecordPathEndsTheStartWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Not named after the process: the death test runs this again in a child.
  const auto folder = std::filesystem::path(testing::TempDir()) / "app_test_record";
  std::filesystem::create_directories(folder / "a folder");
  const auto capture = folder / "capture.raw";
  const struct {
    std::string path;
    std::string box;
  } cases[] = {
      {(folder / "missing" / "drive.txt").string(), "No such file or directory"},
      {(folder / "a folder").string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EXIT(record_to(c.path, capture), testing::ExitedWithCode(1),
                "^ZARN: cannot write '" + c.path + "': " + c.box + "\n$");
  }
  EXPECT_FALSE(std::filesystem::exists(capture)) << "the device was opened";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"a folder"});
  std::filesystem::remove_all(folder);
}

}  // namespace
