#pragma once

// Views into the layer for its tests; the program never uses these.

#include <cstdint>

#include "sdl/win32_layer.hpp"

namespace zarn::platform {

// Callbacks that found nothing queued and played silence instead.
std::uint64_t wave_out_underruns(HWAVEOUT device);

// The SDL window behind a top-level window, 0 for any other handle.
std::uint32_t sdl_window_id(HWND window);

// From now on GetMessageA's wait for events fails, as SDL_WaitEvent's can.
void fail_message_waits();

// Called on each joystick call, on the caller's thread under the layer's
// joystick lock, once SDL's joystick subsystem runs and before the devices are
// read: a test attaches and moves SDL virtual joysticks from here.
void set_joystick_poll_hook(void (*hook)());

}  // namespace zarn::platform
