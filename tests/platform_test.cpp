// The SDL layer under SDL's offscreen video and disk audio drivers.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdl/layer_probe.hpp"
#include "win32.hpp"
#include "support/settle.hpp"

namespace {

constexpr int kQuitCode = 7;
constexpr DWORD kBufferBytes = 8820;  // 2205 frames of 4 bytes
constexpr WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

std::vector<UINT> received;  // what the test window's procedure saw

struct Scroll {
  int position;
  HWND from;
};
std::vector<Scroll> scrolls;  // its WM_VSCROLL notifications

LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  received.push_back(message);
  if (message == WM_VSCROLL) {
    EXPECT_EQ(LOWORD(wparam), TB_THUMBPOSITION);
    scrolls.push_back({static_cast<std::int16_t>(HIWORD(wparam)), std::bit_cast<HWND>(lparam)});
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(kQuitCode);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

std::filesystem::path capture_path() {
  return std::filesystem::path(testing::TempDir()) / ("platform_test_" + std::to_string(getpid()) + ".raw");
}

// SDL's own allocations go back at the end, as the program's main does it.
class SdlQuit : public testing::Environment {
 public:
  void TearDown() override { SDL_Quit(); }
};
const testing::Environment* const sdl_quit = testing::AddGlobalTestEnvironment(new SdlQuit);

class Platform : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture_path().c_str(), 1);
    static const ATOM registered = [] {
      WNDCLASSA window_class{};
      window_class.lpfnWndProc = test_window_proc;
      window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
      window_class.lpszClassName = "platform_test";
      return RegisterClassA(&window_class);
    }();
    ASSERT_NE(registered, 0);
    InitCommonControls();
  }

  void SetUp() override {
    received.clear();
    window_ = CreateWindowExA(0, "platform_test", "ZARN", WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                              CW_USEDEFAULT, CW_USEDEFAULT, 320 + 2 * GetSystemMetrics(SM_CXDLGFRAME),
                              240 + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYDLGFRAME), nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    // The window's WM_DESTROY posts the quit message: take it, and what is left for the dead window.
    MSG message;
    if (DestroyWindow(window_)) {
      while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      }
    }
  }

  HWND child(const char* class_name, DWORD bits, int x, int y, int width, int height) {
    return CreateWindowExA(0, class_name, "", WS_CHILD | WS_VISIBLE | bits, x, y, width, height, window_, nullptr,
                           nullptr, nullptr);
  }

  HWND lever() {
    HWND slider = child("msctls_trackbar32", TBS_VERT | TBS_BOTH | TBS_AUTOTICKS, 0, 80, 42, 160);
    SendMessageA(slider, TBM_SETRANGE, FALSE, MAKELPARAM(-5, 6));
    SendMessageA(slider, TBM_SETTICFREQ, 1, 0);
    return slider;
  }

  void settle() { zarn::test::settle(window_); }

  void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }

  Uint32 sdl_id() const { return zarn::platform::sdl_window_id(window_); }

  HWND window_ = nullptr;
};

TEST_F(Platform, AClassNameRegistersOnce) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = test_window_proc;
  window_class.lpszClassName = "platform_test";
  EXPECT_EQ(RegisterClassA(&window_class), 0);
  static int fresh = 0;  // a new name on every run of the test
  const std::string other = "platform_test_" + std::to_string(++fresh);
  window_class.lpszClassName = other.c_str();
  EXPECT_NE(RegisterClassA(&window_class), 0);
}

TEST_F(Platform, TheMetricSumsGiveAFixedClientAreaOf320By240) {
  SDL_Window* sdl_window = SDL_GetWindowFromID(sdl_id());
  ASSERT_NE(sdl_window, nullptr);
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(sdl_window, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "ZARN");
  EXPECT_EQ(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_RESIZABLE, 0u);
}

TEST_F(Platform, ControlsNeedALiveParentAndNullHandlesAnswerZero) {
  EXPECT_EQ(CreateWindowExA(0, "msctls_progress32", "", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(child("no_such_class", 0, 0, 0, 10, 10), nullptr);
  EXPECT_EQ(SendMessageA(nullptr, TBM_GETPOS, 0, 0), 0);
  HWND bar = child("msctls_progress32", PBS_SMOOTH, 0, 0, 320, 16);
  ASSERT_NE(bar, nullptr);
  DestroyWindow(bar);
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 5, 0), 0);
}

TEST_F(Platform, ProgressPositionsAreLimitedToTheRange) {
  HWND bar = child("msctls_progress32", PBS_SMOOTH, 0, 0, 320, 16);
  SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 500));
  struct Case {
    int sent;
    int shown;
  };
  int previous = 0;
  for (const Case& c : {Case{250, 250}, Case{547, 500}, Case{-3, 0}, Case{500, 500}, Case{0, 0}}) {
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(c.sent), 0), previous) << c.sent;
    previous = c.shown;
  }
  SendMessageA(bar, PBM_SETPOS, 400, 0);
  EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 300)), MAKELPARAM(0, 500));
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 0, 0), 300);
}

TEST_F(Platform, TrackbarRangeIsSignedAndThePositionStartsAtZero) {
  HWND slider = lever();
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 0);
  SendMessageA(slider, TBM_SETRANGE, FALSE, MAKELPARAM(1, 6));
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 1);
  // TBM_SETPOS takes the position in lparam and keeps it inside the range.
  for (const auto& [sent, kept] : {std::pair{4, 4}, std::pair{9, 6}, std::pair{-2, 1}}) {
    SendMessageA(slider, TBM_SETPOS, TRUE, sent);
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), kept) << sent;
  }
}

TEST_F(Platform, TrackbarKeysMoveTheFocusedLever) {
  HWND slider = lever();
  struct Case {
    SDL_Keycode key;
    int from;
    int to;
  };
  const Case cases[] = {
      {SDLK_UP, 0, -1},       {SDLK_LEFT, 0, -1},    {SDLK_DOWN, 0, 1},    {SDLK_RIGHT, 0, 1},
      {SDLK_PAGEUP, 0, -2},   {SDLK_PAGEDOWN, 0, 2}, {SDLK_HOME, 3, -5},   {SDLK_END, -3, 6},
      {SDLK_UP, -5, -5},      {SDLK_DOWN, 6, 6},     {SDLK_PAGEUP, -4, -5}, {SDLK_PAGEDOWN, 5, 6},
  };
  EXPECT_EQ(SetFocus(slider), nullptr);
  for (const Case& c : cases) {
    // Home or End first, then arrows, to stand at the case's start.
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = sdl_id();
    event.key.keysym.sym = c.from < 0 ? SDLK_HOME : SDLK_END;
    push(event);
    for (int step = c.from < 0 ? -5 : 6; step != c.from; step += c.from < 0 ? 1 : -1) {
      event.key.keysym.sym = c.from < 0 ? SDLK_DOWN : SDLK_UP;
      push(event);
    }
    event.key.keysym.sym = c.key;
    push(event);
    settle();
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), c.to) << SDL_GetKeyName(c.key) << " from " << c.from;
  }
}

TEST_F(Platform, TrackbarMouseClickDragAndWheel) {
  HWND slider = lever();
  SetFocus(nullptr);
  const auto button = [this](Uint32 type, int x, int y) {
    SDL_Event event{};
    event.type = type;
    event.button.windowID = sdl_id();
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = x;
    event.button.y = y;
    push(event);
  };
  const auto position = [slider] { return SendMessageA(slider, TBM_GETPOS, 0, 0); };

  // Position 0's thumb is centred 5 of 11 steps down a 143-pixel travel from y 88.
  button(SDL_MOUSEBUTTONDOWN, 21, 80 + 8 + 65);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = sdl_id();
  motion.motion.x = 21;
  motion.motion.y = 80;
  push(motion);
  button(SDL_MOUSEBUTTONUP, 21, 80);
  settle();
  EXPECT_EQ(position(), -5) << "dragged to the top";

  button(SDL_MOUSEBUTTONDOWN, 21, 80 + 150);
  button(SDL_MOUSEBUTTONUP, 21, 80 + 150);
  settle();
  EXPECT_EQ(position(), -3) << "a page toward a click below the thumb";

  // The click gave the lever the keyboard focus.
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_DOWN;
  push(key);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = sdl_id();
  wheel.wheel.y = 1;
  push(wheel);
  push(wheel);
  settle();
  EXPECT_EQ(position(), -4) << "one down by key, two up by wheel";
}

// The program takes the user's moves from these notifications, as from a
// Windows trackbar: each move by key, click, drag or wheel, with the new
// position; a position the program sets is not sent back.
TEST_F(Platform, TheUsersMovesAreSentToTheParentAndTheProgramsAreNot) {
  HWND slider = lever();
  scrolls.clear();
  SendMessageA(slider, TBM_SETPOS, TRUE, 2);
  settle();
  EXPECT_TRUE(scrolls.empty());

  SetFocus(slider);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = sdl_id();
  key.key.keysym.sym = SDLK_HOME;
  push(key);
  push(key);  // already at the top: no move, nothing sent
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = sdl_id();
  wheel.wheel.y = -1;
  push(wheel);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.windowID = sdl_id();
  click.button.button = SDL_BUTTON_LEFT;
  click.button.x = 21;
  click.button.y = 80 + 150;  // below the thumb: a page down
  push(click);
  click.type = SDL_MOUSEBUTTONUP;
  push(click);
  settle();
  ASSERT_EQ(scrolls.size(), 3u);
  const int expected[] = {-5, -4, -2};
  for (std::size_t i = 0; i < scrolls.size(); ++i) {
    EXPECT_EQ(scrolls[i].position, expected[i]) << "move " << i;
    EXPECT_EQ(scrolls[i].from, slider) << "move " << i;
  }
}

TEST_F(Platform, KeysWithoutFocusLeaveTheLever) {
  HWND slider = lever();
  SetFocus(nullptr);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_HOME;
  push(key);
  settle();
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 0);
}

TEST_F(Platform, ClosingAndSigtermEndTheLoopThroughDefaultHandling) {
  struct Case {
    const char* name;
    void (*close)(Uint32 sdl_window);
  };
  const Case cases[] = {
      {"close button",
       [](Uint32 sdl_window) {
         SDL_Event event{};
         event.type = SDL_WINDOWEVENT;
         event.window.event = SDL_WINDOWEVENT_CLOSE;
         event.window.windowID = sdl_window;
         SDL_PushEvent(&event);
       }},
      {"SIGTERM", [](Uint32) { std::raise(SIGTERM); }},
  };
  for (const Case& c : cases) {
    received.clear();
    c.close(sdl_id());
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    EXPECT_EQ(message.message, WM_QUIT) << c.name;
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(kQuitCode)) << c.name;
    EXPECT_EQ(received, (std::vector<UINT>{WM_CLOSE, WM_DESTROY})) << c.name;
    EXPECT_EQ(zarn::platform::sdl_window_id(window_), 0u) << c.name << ": the window is gone";
    SetUp();
  }
}

TEST_F(Platform, TheQuitMessageComesLastAndADestroyedWindowsMessagesNever) {
  constexpr UINT kForTheWindow = WM_USER + 1;
  constexpr UINT kForTheThread = WM_USER + 2;
  ASSERT_TRUE(PostMessageA(window_, kForTheWindow, 0, 0));
  ASSERT_TRUE(PostMessageA(nullptr, kForTheThread, 0, 0));
  DestroyWindow(window_);  // its procedure posts the quit message
  MSG message;
  ASSERT_GT(GetMessageA(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, kForTheThread);
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.message, WM_QUIT);
}

struct Stream {
  HWAVEOUT device = nullptr;
  std::array<std::vector<char>, 2> buffers{std::vector<char>(kBufferBytes), std::vector<char>(kBufferBytes)};
  std::array<WAVEHDR, 2> headers{};
};

// What the program asks at its end, to record only the ticks heard: paused,
// the device stays where it is, a write does not start it again, and its
// position counts what it was handed.
void start_stream(Stream& stream, HWND window);  // below

TEST_F(Platform, WaveOutPauseHoldsTheDeviceWhereItIs) {
  Stream stream;
  start_stream(stream, window_);
  if (HasFatalFailure()) return;
  // Header 0 back: it has played, and header 1 went to the device in the same chunk.
  MSG message;
  ASSERT_GT(GetMessageA(&message, nullptr, 0, 0), 0);
  ASSERT_EQ(message.message, MM_WOM_DONE);
  ASSERT_EQ(reinterpret_cast<WAVEHDR*>(message.lParam), &stream.headers[0]);
  ASSERT_EQ(waveOutPause(stream.device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(stream.device, &stream.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  SDL_Delay(200);  // four chunks' time
  MMTIME samples{};
  samples.wType = TIME_SAMPLES;
  ASSERT_EQ(waveOutGetPosition(stream.device, &samples, sizeof(MMTIME)), MMSYSERR_NOERROR);
  EXPECT_EQ(samples.wType, TIME_SAMPLES);
  EXPECT_EQ(samples.u.sample, 4410u) << "two buffers of 2205 frames, and no more while paused";
  MMTIME other{};
  other.wType = 0x0001;  // milliseconds: answered in bytes
  ASSERT_EQ(waveOutGetPosition(stream.device, &other, sizeof(MMTIME)), MMSYSERR_NOERROR);
  EXPECT_EQ(other.wType, TIME_BYTES);
  EXPECT_EQ(other.u.cb, 17640u);
  EXPECT_EQ(waveOutGetPosition(stream.device, &other, 4), MMSYSERR_INVALPARAM);
  EXPECT_EQ(stream.headers[0].dwFlags & WHDR_INQUEUE, WHDR_INQUEUE) << "the header written while paused waits";

  EXPECT_EQ(waveOutReset(stream.device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutGetPosition(stream.device, &samples, sizeof(MMTIME)), MMSYSERR_NOERROR);
  EXPECT_EQ(samples.u.sample, 0u) << "a reset starts the count again";
  for (WAVEHDR& header : stream.headers) {
    EXPECT_EQ(waveOutUnprepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(stream.device), MMSYSERR_NOERROR);
  std::filesystem::remove(capture_path());
}

TEST_F(Platform, WaveOutPlaysHeadersInQueueOrderAndReportsEachToTheWindow) {
  Stream stream;
  ASSERT_EQ(waveOutOpen(&stream.device, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(window_), 0,
                        CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
  for (std::size_t i = 0; i < 2; ++i) {
    WAVEHDR& header = stream.headers[i];
    header.lpData = stream.buffers[i].data();
    header.dwBufferLength = kBufferBytes;
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 1;
    EXPECT_EQ(waveOutWrite(stream.device, &header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(stream.device, &header, 32), MMSYSERR_INVALPARAM) << "the 32-bit size";
    ASSERT_EQ(waveOutPrepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    std::ranges::fill(stream.buffers[i], static_cast<char>(i + 1));  // buffer k of the run holds bytes k + 1
    ASSERT_EQ(waveOutWrite(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(stream.device), WAVERR_STILLPLAYING);

  constexpr int kRequeued = 6;
  for (int done = 0; done < kRequeued + 2; ++done) {
    MSG message;
    ASSERT_GT(GetMessageA(&message, nullptr, 0, 0), 0);
    ASSERT_EQ(message.message, MM_WOM_DONE);
    EXPECT_EQ(message.hwnd, window_);
    EXPECT_EQ(reinterpret_cast<HWAVEOUT>(message.wParam), stream.device);
    WAVEHDR* header = reinterpret_cast<WAVEHDR*>(message.lParam);
    ASSERT_EQ(header, &stream.headers[done % 2]) << "buffer-done number " << done;
    EXPECT_EQ(header->dwBufferLength, kBufferBytes);
    EXPECT_EQ(header->dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED),
              WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(header->dwLoops, 1u);
    if (done < kRequeued) {
      std::ranges::fill(stream.buffers[done % 2], static_cast<char>(done + 3));
      ASSERT_EQ(waveOutWrite(stream.device, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // The other header is still playing; only the last message comes with nothing left.
    if (done == kRequeued) {
      EXPECT_EQ(zarn::platform::wave_out_underruns(stream.device), 0u);
    }
  }
  // Nothing queued: the device plays silence and counts it.
  SDL_Delay(200);
  EXPECT_GT(zarn::platform::wave_out_underruns(stream.device), 0u);

  EXPECT_EQ(waveOutReset(stream.device), MMSYSERR_NOERROR);
  for (WAVEHDR& header : stream.headers) {
    EXPECT_EQ(waveOutUnprepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveOutClose(stream.device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(stream.device, &stream.headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);

  // The capture: some silence before the first header, then every buffer once, in order.
  std::ifstream file(capture_path(), std::ios::binary);
  const std::vector<char> captured{std::istreambuf_iterator<char>(file), {}};
  std::filesystem::remove(capture_path());
  const auto first = std::ranges::find_if(captured, [](char byte) { return byte != 0; });
  ASSERT_EQ((first - captured.begin()) % kBufferBytes, 0);
  for (int k = 0; k < kRequeued + 2; ++k) {
    const auto buffer = first + k * kBufferBytes;
    ASSERT_LE(buffer + kBufferBytes, captured.end()) << "buffer " << k;
    EXPECT_TRUE(std::all_of(buffer, buffer + kBufferBytes, [k](char byte) { return byte == k + 1; })) << "buffer " << k;
  }
}

// Ends the test's process when a test waits for longer than it should: a
// message that never comes would otherwise hang the run.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock hold(lock_);
          if (!done_changed_.wait_for(hold, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "no message for %d s: hung\n", seconds);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      const std::scoped_lock hold(lock_);
      done_ = true;
    }
    done_changed_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// Opens the device and queues both headers, header k's buffer filled with bytes k + 1.
void start_stream(Stream& stream, HWND window) {
  ASSERT_EQ(
      waveOutOpen(&stream.device, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
      MMSYSERR_NOERROR);
  for (std::size_t i = 0; i < 2; ++i) {
    WAVEHDR& header = stream.headers[i];
    header.lpData = stream.buffers[i].data();
    header.dwBufferLength = kBufferBytes;
    ASSERT_EQ(waveOutPrepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    std::ranges::fill(stream.buffers[i], static_cast<char>(i + 1));
    ASSERT_EQ(waveOutWrite(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
}

void stop_stream(Stream& stream) {
  EXPECT_EQ(waveOutReset(stream.device), MMSYSERR_NOERROR);
  for (WAVEHDR& header : stream.headers) {
    EXPECT_EQ(waveOutUnprepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(stream.device), MMSYSERR_NOERROR);
}

// The next buffer-done message; other messages are counted in `others`.
WAVEHDR* next_done(int* others = nullptr) {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (message.message == MM_WOM_DONE) return reinterpret_cast<WAVEHDR*>(message.lParam);
    if (others != nullptr) ++*others;
  }
  ADD_FAILURE() << "the loop ended";
  return nullptr;
}

// With SDL's event queue full, no post can wake the loop; with the posts' share
// of the ring full, PostMessageA fails. A buffer-done message is neither: it
// still comes, after everything before it, or the stream would stop for good.
TEST_F(Platform, BufferDoneMessagesGetThroughFullQueues) {
  constexpr UINT kFiller = WM_USER + 7;
  SDL_Event filler{};
  filler.type = SDL_RegisterEvents(1);
  while (SDL_PushEvent(&filler) == 1) {
  }
  int posts = 0;
  while (posts < 1000 && PostMessageA(window_, kFiller, 0, 0)) ++posts;
  EXPECT_EQ(posts, 64) << "a post waits even when its wake-up cannot be queued; 64 at most";
  // The stream starts only now: filling SDL's queue can take longer than a
  // header's 50 ms under the sanitizers, and both must come back into full queues.
  Stream stream;
  start_stream(stream, window_);
  SDL_Delay(400);  // both headers play and come back meanwhile
  const Watchdog watchdog(20);
  int fillers = 0;
  EXPECT_EQ(next_done(&fillers), &stream.headers[0]);
  EXPECT_EQ(next_done(&fillers), &stream.headers[1]);
  EXPECT_EQ(fillers, posts) << "the posts before them came first";
  stop_stream(stream);
}

// An output that goes away in the middle of the first header: SDL's disk driver
// writing into a FIFO whose reader leaves at the first sound. /dev/full would
// not do: the driver writes silence from the open on, paused or not, so on a
// loaded machine the loss came before the first header as often as in it.
class OutputLostInTheFirstHeader {
 public:
  // Before the device opens on the FIFO: with a reader there, the driver's open does not block.
  OutputLostInTheFirstHeader()
      : path_(std::filesystem::path(testing::TempDir()) / ("platform_test_" + std::to_string(getpid()) + ".fifo")) {
    std::filesystem::remove(path_);
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader_, 0);
    // One page: the writer is never more than 4096 bytes ahead of what was read.
    EXPECT_EQ(fcntl(reader_, F_SETPIPE_SZ, 4096), 4096);
    fcntl(reader_, F_SETFL, fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
    previous_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);  // the driver's write fails with EPIPE instead
  }
  // Once the device writes: reads by 512 bytes and leaves at the first one with
  // sound. Of the 8820 bytes of that chunk at most 512 + 4096 got through, fewer
  // than stdio must write for the driver's write of the chunk to succeed (8820
  // less the 4095 its buffer can hold), so the output is lost with header 0 in it.
  void start() {
    thread_ = std::thread([this] {
      std::array<char, 512> bytes{};
      for (ssize_t count; (count = read(reader_, bytes.data(), bytes.size())) > 0;) {
        if (std::any_of(bytes.begin(), bytes.begin() + count, [](char byte) { return byte != 0; })) break;
      }
      close(reader_);
    });
  }
  ~OutputLostInTheFirstHeader() {
    if (thread_.joinable()) thread_.join();
    std::signal(SIGPIPE, previous_sigpipe_);
    std::filesystem::remove(path_);
  }
  OutputLostInTheFirstHeader(const OutputLostInTheFirstHeader&) = delete;
  OutputLostInTheFirstHeader& operator=(const OutputLostInTheFirstHeader&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::filesystem::path path_;
  int reader_ = -1;
  void (*previous_sigpipe_)(int) = nullptr;
  std::thread thread_;
};

// An output that goes away is replaced by the default output, which the driver
// opens on the file named then; with none, every header comes back and writes
// fail, so that the program can say so.
TEST_F(Platform, AnOutputThatGoesAwayIsReplacedOrGivesItsHeadersBack) {
  const std::string capture = capture_path().string();
  const struct {
    const char* name;
    std::string replacement;
    bool plays_on;
  } cases[] = {
      {"replaced", capture, true},
      {"none to replace it", "/nonexistent/zarn.raw", false},
      // A replacement lost before its first chunk got through: either way the
      // driver's first write to /dev/full fails, silence or header 1.
      {"the replacement goes at once", "/dev/full", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(capture);
    OutputLostInTheFirstHeader lost;
    setenv("SDL_DISKAUDIOFILE", lost.path(), 1);
    Stream stream;
    start_stream(stream, window_);
    lost.start();
    setenv("SDL_DISKAUDIOFILE", c.replacement.c_str(), 1);  // read only when a device opens
    const Watchdog watchdog(20);
    // Header 0 went with the lost output; header 1 plays next, if anything does.
    EXPECT_EQ(next_done(), &stream.headers[0]);
    if (c.plays_on) {
      constexpr int kRequeued = 6;
      for (int done = 0; done < kRequeued; ++done) {
        WAVEHDR& header = stream.headers[done % 2];
        std::ranges::fill(stream.buffers[done % 2], static_cast<char>(done + 3));
        ASSERT_EQ(waveOutWrite(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(next_done(), &stream.headers[(done + 1) % 2]) << "buffer-done number " << done + 1;
      }
      stop_stream(stream);
      std::ifstream file(capture, std::ios::binary);
      const std::vector<char> captured{std::istreambuf_iterator<char>(file), {}};
      // Header 1 (2s), then the refills (3s, 4s, ...), each whole and in order;
      // header 0 went with the lost output and is not heard again. A loaded
      // machine may refill after the device has asked: it plays a chunk of
      // silence between them, which is no part of what is checked.
      std::vector<std::pair<int, std::size_t>> runs;  // value, bytes
      for (const char byte : captured) {
        if (byte == 0) continue;
        if (runs.empty() || runs.back().first != byte) runs.emplace_back(byte, 0);
        ++runs.back().second;
      }
      std::ostringstream heard;
      for (const auto& [value, bytes] : runs) heard << ' ' << value << 'x' << bytes;
      ASSERT_GE(runs.size(), static_cast<std::size_t>(kRequeued)) << heard.str();
      for (int k = 0; k < kRequeued; ++k) {
        EXPECT_EQ(runs[static_cast<std::size_t>(k)], (std::pair<int, std::size_t>{k + 2, kBufferBytes}))
            << "buffer " << k << " of" << heard.str();
      }
    } else {
      EXPECT_EQ(next_done(), &stream.headers[1]);
      EXPECT_EQ(waveOutWrite(stream.device, &stream.headers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
      stop_stream(stream);
    }
    settle();  // the reset's messages, before the next case's stream takes the same addresses
  }
  std::filesystem::remove(capture);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
}

// A message still queued for a closed device or a destroyed window must never name a new one.
TEST_F(Platform, HandlesAreNeverReused) {
  std::vector<HWAVEOUT> devices;
  std::vector<HWND> windows;
  for (int round = 0; round < 3; ++round) {
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(std::ranges::count(devices, device), 0) << "round " << round;
    devices.push_back(device);
    HWND bar = child("msctls_progress32", PBS_SMOOTH, 0, 0, 320, 16);
    DestroyWindow(bar);
    EXPECT_EQ(std::ranges::count(windows, bar), 0) << "round " << round;
    windows.push_back(bar);
  }
}

TEST_F(Platform, WaveOutOpenFailsWithNoDevice) {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  HWAVEOUT device = reinterpret_cast<HWAVEOUT>(this);
  EXPECT_NE(waveOutOpen(&device, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
  EXPECT_EQ(device, nullptr);
  setenv("SDL_AUDIODRIVER", "disk", 1);
}

}  // namespace
