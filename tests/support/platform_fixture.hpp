#pragma once

// The SDL layer's test window under SDL's offscreen video and disk audio
// drivers, shared by the window and message tests (platform_test.cpp) and the
// wave-out tests (wave_out_test.cpp).

#include <SDL.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sdl/layer_probe.hpp"
#include "support/settle.hpp"
#include "win32.hpp"

namespace zarn::test {

inline constexpr int kQuitCode = 7;
inline constexpr DWORD kBufferBytes = 8820;  // 2205 frames of 4 bytes
inline constexpr WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

inline std::vector<UINT> received;  // what the test window's procedure saw

struct Scroll {
  int position;
  HWND from;
};
inline std::vector<Scroll> scrolls;  // its WM_VSCROLL notifications

inline LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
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

inline std::filesystem::path capture_path() {
  return std::filesystem::path(testing::TempDir()) / ("platform_test_" + std::to_string(getpid()) + ".raw");
}

// SDL's own allocations go back at the end, as the program's main does it.
class SdlQuit : public testing::Environment {
 public:
  void TearDown() override { SDL_Quit(); }
};
inline const testing::Environment* const sdl_quit = testing::AddGlobalTestEnvironment(new SdlQuit);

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

  void settle() { test::settle(window_); }

  void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }

  Uint32 sdl_id() const { return zarn::platform::sdl_window_id(window_); }

  HWND window_ = nullptr;
};

}  // namespace zarn::test
