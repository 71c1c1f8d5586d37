#pragma once

namespace zarn {

// Game controllers through winmm's joystick calls, moving the lever as the
// controller mapping asks (drive/controller_mapping.hpp).

// Starts the system's joystick support, on the window's thread, then looks for
// controllers plugged in, on a thread of its own, once a second: on Windows a look at an id with no device can take milliseconds
// (3 to 12 ms every other second under Wine), too long for the window's thread.
void start_controller_scan();
// Stops and joins that thread; nothing happens when it was not started.
void stop_controller_scan();

// Reads each controller found and returns the lever position they move
// `position` to (`position` itself when none moves it). Once per tick, before
// the lever is read. A controller unplugged is forgotten until the scan finds
// it again.
int poll_controllers(int position);

}  // namespace zarn
