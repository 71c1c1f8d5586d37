#pragma once

#include <gtest/gtest.h>

#include "win32.hpp"

namespace zarn::test {

inline constexpr UINT kSettled = WM_USER + 99;  // posted behind the messages under test

// Dispatches everything queued so far (on the Linux layer, the SDL events
// pushed by the test included), up to a message posted behind it to window.
inline void settle(HWND window) {
  ASSERT_TRUE(PostMessageA(window, kSettled, 0, 0));
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != kSettled) DispatchMessageA(&message);
}

}  // namespace zarn::test
