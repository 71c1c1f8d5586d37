#pragma once

// What the layer's files share: the window objects behind HWND, SDL start-up,
// the posted-message queue's kept slots, the message box and the audio device
// events.

#include <SDL.h>

#include <string>
#include <variant>
#include <vector>

#include "sdl/common_controls.hpp"
#include "sdl/win32_layer.hpp"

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

// A slot kept in the posted-message queue for a message that must not be
// lost: a wave-out device keeps one for every header it holds. False when
// every slot is kept.
bool keep_posted_slot();
// Posts into a slot keep_posted_slot() kept; never fails, never allocates; any thread.
void post_kept(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Shows SDL's simple message box, from the process SDL starts for it, ended
// early by SIGTERM or SIGINT (which then close the windows as any signal does).
// Whether the box was shown and closed by the user.
bool show_box(Uint32 icon, const char* caption, const char* text, SDL_Window* parent);

// The X server's connection an SDL window is on, for the message loop to
// wait on; -1 under another video driver.
int x11_connection(SDL_Window* window);

// An open SDL audio device went away (SDL_AUDIODEVICEREMOVED); on the GUI thread.
void on_audio_device_removed(SDL_AudioDeviceID id);

}  // namespace zarn::platform
