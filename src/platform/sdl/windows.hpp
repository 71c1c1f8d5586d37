#pragma once

// The layer's windows, shared by its window calls (windows.cpp), its message
// queue (message_queue.cpp), the input routing (input.cpp) and the message
// box (message_box.cpp).

#include <SDL.h>

#include <optional>

#include "sdl/handle_table.hpp"
#include "sdl/layer_internal.hpp"

namespace zarn::platform {

// The frame the layer reports for a captioned window. The window manager draws
// its own decoration outside the SDL window, so these are taken off again and
// the SDL window gets exactly the client area the program asked for.
inline constexpr int kDialogFrame = 3;  // pixels
inline constexpr int kCaption = 18;     // pixels

inline HandleTable<Window> windows;
inline Window* focus = nullptr;
inline Window* capture = nullptr;  // the control a left press went to, until its release

// The live window behind a handle, or null.
Window* live(HWND window);
Window* top_level_of(Window* window);
// Marks a window's top-level window for painting once the queue is empty.
void invalidate(Window* window);
Window* window_for_sdl_id(Uint32 id);
// The child control under a point of a top-level window's client area, or null.
Window* child_at(Window* top, int x, int y);
bool is_offscreen();
// Paints every top-level window marked for it.
void paint_pending();

// Keys, mouse and window events (input.cpp): handled by the controls, or the
// message they turn into.
std::optional<MSG> route_input(const SDL_Event& event);

}  // namespace zarn::platform
