// Built into a test copy of zarn: SDL virtual joysticks, plugged, moved and
// unplugged from commands on the standard input, one a line:
//   attach throttle | attach gamepad   a one-axis, four-button lever, or a gamepad
//   axis INDEX VALUE                   -32768 .. 32767, on the device attached last
//   button INDEX 0|1                   (a gamepad's are SDL's: 0 A, 9 and 10 the shoulders, 11 and 12 D-pad up and down)
//   detach                             unplugs the device attached last
// Read through the layer's joystick hook, so on the window's thread at each
// tick's controller poll, before the devices are read.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "sdl/layer_probe.hpp"

namespace {

constexpr int kThrottleAxes = 1;
constexpr int kThrottleButtons = 4;

std::string pending;
SDL_Joystick* device = nullptr;

void fail(const std::string& line) {
  std::fprintf(stderr, "virtual joystick: '%s' failed: %s\n", line.c_str(), SDL_GetError());
}

void detach() {
  const SDL_JoystickID id = SDL_JoystickInstanceID(device);
  SDL_JoystickClose(device);
  device = nullptr;
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    if (SDL_JoystickGetDeviceInstanceID(index) == id) SDL_JoystickDetachVirtual(index);
  }
}

void apply(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  int index = 0;
  int value = 0;
  words >> command;
  bool done = false;
  if (command == "attach") {
    std::string kind;
    words >> kind;
    const int attached = kind == "gamepad"
                             ? SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                         SDL_CONTROLLER_BUTTON_MAX, 0)
                             : SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_THROTTLE, kThrottleAxes, kThrottleButtons, 0);
    device = attached < 0 ? nullptr : SDL_JoystickOpen(attached);
    done = device != nullptr;
  } else if (command == "axis" && device != nullptr && (words >> index >> value)) {
    done = SDL_JoystickSetVirtualAxis(device, index, static_cast<Sint16>(value)) == 0;
  } else if (command == "button" && device != nullptr && (words >> index >> value)) {
    done = SDL_JoystickSetVirtualButton(device, index, static_cast<Uint8>(value)) == 0;
  } else if (command == "detach" && device != nullptr) {
    detach();
    done = true;
  }
  if (!done) fail(line);
}

void poll_commands() {
  char bytes[256];
  for (ssize_t count; (count = read(STDIN_FILENO, bytes, sizeof bytes)) > 0;) pending.append(bytes, count);
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    apply(pending.substr(0, end));
    pending.erase(0, end + 1);
  }
}

// Before main: the layer calls the hook from the program's first tick on.
const bool installed = [] {
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  zarn::platform::set_joystick_poll_hook(poll_commands);
  return true;
}();

}  // namespace
