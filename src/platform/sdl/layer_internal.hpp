#pragma once

// What the layer's files share: the window objects behind HWND and SDL start-up.

#include <SDL.h>

#include <string>
#include <variant>
#include <vector>

#include "platform/sdl/controls.hpp"
#include "platform/sdl/win32_layer.hpp"

namespace zarn::platform {

// A top-level window of a registered class (an SDL window) or a child control
// drawn into its parent.
struct Window {
  WNDPROC procedure = nullptr;  // the registered class's; null for the controls
  Window* parent = nullptr;
  std::vector<Window*> children;
  SDL_Rect rect{};  // a child's place in its parent's client area; a top-level window's client size
  SDL_Window* sdl_window = nullptr;
  SDL_Renderer* renderer = nullptr;
  bool needs_paint = true;
  bool destroying = false;
  std::variant<std::monostate, ProgressBar, Trackbar> control;
};

// Starts an SDL subsystem once for the process; false when it cannot start.
bool start_sdl(Uint32 subsystem);

// Starts SDL's event queue and the layer's posted messages on it; on the GUI
// thread, before anything posts from another one.
bool starts_events();

}  // namespace zarn::platform
