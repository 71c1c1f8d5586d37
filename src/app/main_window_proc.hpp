#pragma once

#include "win32.hpp"

namespace zarn {

// The main window's procedure: WM_DESTROY ends the message loop; every
// MM_WOM_DONE runs one tick and then goes on to default handling, like every
// other message.
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// One drive tick for a finished buffer: reads the controllers, moves the
// lever along the script being played, reads the lever (and records it),
// fills the buffer, queues it again and sets the meters. Acts only on the
// stream's own device and headers; any other buffer-done message is ignored.
// Throws when the device no longer takes the buffer.
void on_buffer_done(HWAVEOUT device, WAVEHDR* header);

// Whether a tick failed: its error was shown and the window destroyed, and the
// run is to end with a failure exit code.
bool run_failed();

}  // namespace zarn
