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
#include "support/platform_fixture.hpp"
#include "support/settle.hpp"

namespace {

using zarn::test::kQuitCode;
using zarn::test::Platform;
using zarn::test::received;
using zarn::test::scrolls;
using zarn::test::test_window_proc;

// The first registration is expected to fail, which holds only because the name is already taken
// before the body runs. The second differs in nothing but the name, so the name alone decides the
// result.
TEST_F(Platform, AClassNameRegistersOnce) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = test_window_proc;
  window_class.lpszClassName = "platform_test";
  EXPECT_EQ(RegisterClassA(&window_class), 0);
  static int fresh = 0;  // a new name on every run of the test
  // The registration is not undone at the end, so a repeated run in the same process would be
  // refused if it used the same name again.
  const std::string other = "platform_test_" + std::to_string(++fresh);
  window_class.lpszClassName = other.c_str();
  EXPECT_NE(RegisterClassA(&window_class), 0);
}

// Size, title and flags are read from SDL itself rather than through the Win32 calls, so the test
// sees the window that was really made.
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
  // The handle is stale by now. A message to it must answer 0 just as one to a null handle does.
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 5, 0), 0);
}

TEST_F(Platform, ProgressPositionsAreLimitedToTheRange) {
  HWND bar = child("msctls_progress32", PBS_SMOOTH, 0, 0, 320, 16);
  SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 500));
  struct Case {
    int sent;
    int shown;
  };
  // PBM_SETPOS answers with the position it replaces, so each send checks how the one before it
  // was limited: 547 returns 250, then -3 returns 500, then 500 returns 0.
  int previous = 0;
  for (const Case& c : {Case{250, 250}, Case{547, 500}, Case{-3, 0}, Case{500, 500}, Case{0, 0}}) {
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(c.sent), 0), previous) << c.sent;
    previous = c.shown;
  }
  SendMessageA(bar, PBM_SETPOS, 400, 0);
  // PBM_SETRANGE answers with the old range, packed low then high. Shrinking the range also pulls
  // the position in from 400 to 300, which shows only in the answer to the next PBM_SETPOS.
  EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 300)), MAKELPARAM(0, 500));
  EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 0, 0), 300);
}

TEST_F(Platform, TrackbarRangeIsSignedAndThePositionStartsAtZero) {
  HWND slider = lever();
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 0);
  // Position 0 lies below the new minimum, so setting the range alone must move it to 1.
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
  // Up, Left and Page Up lower the value, and their opposites raise it. Arrows move by 1 and pages
  // by 2, cut at the ends of -5 to 6, so Page Up from -4 stops at -5.
  const Case cases[] = {
      {SDLK_UP, 0, -1},       {SDLK_LEFT, 0, -1},    {SDLK_DOWN, 0, 1},    {SDLK_RIGHT, 0, 1},
      {SDLK_PAGEUP, 0, -2},   {SDLK_PAGEDOWN, 0, 2}, {SDLK_HOME, 3, -5},   {SDLK_END, -3, 6},
      {SDLK_UP, -5, -5},      {SDLK_DOWN, 6, 6},     {SDLK_PAGEUP, -4, -5}, {SDLK_PAGEDOWN, 5, 6},
  };
  // SetFocus returns the window that had the focus before, and here there was none.
  EXPECT_EQ(SetFocus(slider), nullptr);
  for (const Case& c : cases) {
    // Home or End first, then arrows, to stand at the case's start.
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = sdl_id();
    event.key.keysym.sym = c.from < 0 ? SDLK_HOME : SDLK_END;
    push(event);
    // For a start of 3, End goes to 6 and three Ups follow. For -3, Home goes to -5 and two Downs
    // follow. A start at either end needs no arrows.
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
  // With the focus cleared first, the key pressed later can reach the lever only if the click gave
  // it the focus.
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
  // This is above the start of the travel at y 88, so the drag must stop at the minimum.
  motion.motion.y = 80;
  push(motion);
  button(SDL_MOUSEBUTTONUP, 21, 80);
  settle();
  EXPECT_EQ(position(), -5) << "dragged to the top";

  // The thumb now stands at y 88, so a press at y 230 is below it and moves the lever one page,
  // from -5 to -3.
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
  // The list is shared between tests, so it is emptied before the first move that counts.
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
  // This has to stop the test on a mismatch: the loop below runs to the size of scrolls, and a
  // longer list would read past the end of expected.
  ASSERT_EQ(scrolls.size(), 3u);
  // Home takes the lever from 2 to -5, the wheel down to -4 and the page down to -2.
  const int expected[] = {-5, -4, -2};
  for (std::size_t i = 0; i < scrolls.size(); ++i) {
    EXPECT_EQ(scrolls[i].position, expected[i]) << "move " << i;
    EXPECT_EQ(scrolls[i].from, slider) << "move " << i;
  }
}

// Home would take the lever from 0 to -5, so a position still at 0 shows that the key did not
// reach it.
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
    // A plain function pointer allows no captures, so the window id is passed in. It must be read
    // anew for each case, as each one gets a new window.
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
    // Messages recorded while the window was being set up must not count towards the close
    // sequence compared below.
    received.clear();
    c.close(sdl_id());
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    // GetMessageA returns 0 for WM_QUIT but still fills in the message. Checking it tells a proper
    // quit from a loop that ended on an error, which returns -1.
    EXPECT_EQ(message.message, WM_QUIT) << c.name;
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(kQuitCode)) << c.name;
    // The default handling of WM_CLOSE destroys the window, which brings WM_DESTROY.
    EXPECT_EQ(received, (std::vector<UINT>{WM_CLOSE, WM_DESTROY})) << c.name;
    EXPECT_EQ(zarn::platform::sdl_window_id(window_), 0u) << c.name << ": the window is gone";
    // The case has destroyed the fixture's window, so the next one needs a fresh window.
    SetUp();
  }
}

TEST_F(Platform, TheQuitMessageComesLastAndADestroyedWindowsMessagesNever) {
  constexpr UINT kForTheWindow = WM_USER + 1;
  constexpr UINT kForTheThread = WM_USER + 2;
  // The window's message is posted first, so if destroying the window did not drop it, it would be
  // the first one fetched below.
  ASSERT_TRUE(PostMessageA(window_, kForTheWindow, 0, 0));
  ASSERT_TRUE(PostMessageA(nullptr, kForTheThread, 0, 0));
  DestroyWindow(window_);  // its procedure posts the quit message
  MSG message;
  ASSERT_GT(GetMessageA(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, kForTheThread);
  EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.message, WM_QUIT);
}

}  // namespace
