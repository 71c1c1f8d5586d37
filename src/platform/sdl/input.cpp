// Keys and the mouse reach the controls from here, and a window's events
// become its messages. A trackbar the user moves tells its parent.
#include <SDL.h>

#include <bit>
#include <optional>

#include "sdl/windows.hpp"

namespace zarn::platform {

namespace {

Trackbar* trackbar_of(Window* window) {
  return window == nullptr ? nullptr : std::get_if<Trackbar>(&window->control);
}

// A move the user made: painted, and told to the parent as Windows tells it.
void user_moved(Window* control, const Trackbar& bar) {
  invalidate(control);
  if (control->parent != nullptr) {
    SendMessageA(control->parent, WM_VSCROLL, static_cast<WPARAM>(MAKELPARAM(TB_THUMBPOSITION, bar.position)),
                 std::bit_cast<LPARAM>(control));
  }
}

void on_key(const SDL_KeyboardEvent& event) {
  if (Trackbar* bar = trackbar_of(focus); bar != nullptr && trackbar_key(*bar, event.keysym.sym)) {
    user_moved(focus, *bar);
  }
}

void on_button_down(const SDL_MouseButtonEvent& event) {
  if (event.button != SDL_BUTTON_LEFT) return;
  Window* top = window_for_sdl_id(event.windowID);
  Window* control = top == nullptr ? nullptr : child_at(top, event.x, event.y);
  Trackbar* bar = trackbar_of(control);
  if (bar == nullptr) return;
  SetFocus(control);
  capture = control;
  if (trackbar_press(*bar, control->rect.w, control->rect.h, event.x - control->rect.x, event.y - control->rect.y)) {
    user_moved(control, *bar);
  }
}

void on_button_up(const SDL_MouseButtonEvent& event) {
  if (event.button != SDL_BUTTON_LEFT) return;
  if (Trackbar* bar = trackbar_of(capture)) trackbar_release(*bar);
  capture = nullptr;
}

void on_motion(const SDL_MouseMotionEvent& event) {
  if (Trackbar* bar = trackbar_of(capture);
      bar != nullptr && trackbar_motion(*bar, capture->rect.h, event.y - capture->rect.y)) {
    user_moved(capture, *bar);
  }
}

void on_wheel(const SDL_MouseWheelEvent& event) {
  if (Trackbar* bar = trackbar_of(focus); bar != nullptr && trackbar_wheel(*bar, event.y)) user_moved(focus, *bar);
}

// A window event, or nothing: returns the message it turns into, if any.
std::optional<MSG> on_window_event(const SDL_WindowEvent& event) {
  Window* top = window_for_sdl_id(event.windowID);
  if (top == nullptr) return std::nullopt;
  switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
      return MSG{top, WM_CLOSE, 0, 0};
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESIZED:
      // The window has a fixed size: a window manager's resize is undone.
      if (event.data1 != top->rect.w || event.data2 != top->rect.h) {
        SDL_SetWindowSize(top->sdl_window, top->rect.w, top->rect.h);
      }
      top->needs_paint = true;
      return std::nullopt;
    case SDL_WINDOWEVENT_MAXIMIZED:
      SDL_RestoreWindow(top->sdl_window);
      return std::nullopt;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
      top->needs_paint = true;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<MSG> route_input(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT: return on_window_event(event.window);
    case SDL_KEYDOWN: on_key(event.key); return std::nullopt;
    case SDL_MOUSEBUTTONDOWN: on_button_down(event.button); return std::nullopt;
    case SDL_MOUSEBUTTONUP: on_button_up(event.button); return std::nullopt;
    case SDL_MOUSEMOTION: on_motion(event.motion); return std::nullopt;
    case SDL_MOUSEWHEEL: on_wheel(event.wheel); return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace zarn::platform
