#pragma once

#include "platform/win32.hpp"

namespace zarn {

// Reads every game controller through winmm's joystick calls and moves the
// lever as the controller mapping asks (app/controller_mapping.hpp). Once per
// tick, before the lever is read. A controller unplugged is forgotten and
// taken up again when it is back; with none, nothing happens.
void poll_controllers(HWND lever);

}  // namespace zarn
