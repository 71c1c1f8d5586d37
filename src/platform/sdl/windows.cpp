// Window classes, windows, their controls and painting, over SDL's video
// subsystem; the queue is message_queue.cpp's, the input input.cpp's.
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "sdl/layer_probe.hpp"
#include "sdl/windows.hpp"

namespace zarn::platform {

// Keeps one flat table of windows, where a top-level window owns an SDL window and renderer and a
// control is only a rectangle and some state inside one. Classes must be registered before a
// top-level window can be created, and InitCommonControls must run before a control can. Calls
// that change how something looks only mark the top-level window, and paint_pending later redraws
// it whole. Each public call looks its handle up through live first, so a dead handle is refused
// and not followed. Destruction runs the other way, children first, then the SDL objects, then the
// table entry.
struct Cursor {};

namespace {

constexpr ATOM kFirstAtom = 0xC000;  // class atoms count up from here

Cursor arrow_cursor;

// Keyed by exact, case-sensitive name. Map nodes don't move, so pointers into an entry's key stay
// valid as more classes are added.
std::map<std::string, WNDCLASSA> registered_classes;
ATOM next_atom = kFirstAtom;
bool common_controls_ready = false;

// SDL falls back to its offscreen driver when there is no display; a window
// nobody can see is a failure unless the offscreen driver was asked for.
bool starts_video() {
  // The driver is known only once video has started, so the offscreen check comes after this and
  // has to shut video down again when it fails.
  if (!start_sdl(SDL_INIT_VIDEO)) return false;
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (is_offscreen() && (asked == nullptr || std::strstr(asked, "offscreen") == nullptr)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  return true;
}

void paint(Window& top) {
  SDL_Renderer* renderer = top.renderer;
  // The one background the program's class asks for: the button face (COLOR_BTNFACE + 1).
  draw_background(renderer, {0, 0, top.rect.w, top.rect.h});
  // Children are drawn in creation order, so a later one covers an earlier one where they overlap.
  for (const Window* child : top.children) {
    if (const auto* bar = std::get_if<ProgressBar>(&child->control)) draw_progress(renderer, *bar, child->rect);
    if (const auto* bar = std::get_if<Trackbar>(&child->control)) {
      draw_trackbar(renderer, *bar, child->rect, child == focus);
    }
  }
  SDL_RenderPresent(renderer);
  top.needs_paint = false;
}

HWND create_top_level(const WNDCLASSA& window_class, LPCSTR title, DWORD style, int x, int y, int width,
                      int height) {
  // The layer's own frame comes off the outer size the program asks for.
  const bool captioned = (style & WS_CAPTION) == WS_CAPTION;
  // A captioned 300 x 200 request gives 300 - 6 = 294 by 200 - 18 - 6 = 176 pixels of client area.
  const int client_width = captioned ? width - 2 * kDialogFrame : width;
  const int client_height = captioned ? height - kCaption - 2 * kDialogFrame : height;
  // The size is checked first, so a request that leaves no client area fails without starting SDL.
  if (client_width <= 0 || client_height <= 0 || !starts_events() || !starts_video()) return nullptr;
  const int left = x == CW_USEDEFAULT ? SDL_WINDOWPOS_UNDEFINED : x;
  const int top = y == CW_USEDEFAULT ? SDL_WINDOWPOS_UNDEFINED : y;
  const Uint32 flags = (style & WS_VISIBLE) != 0 ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  SDL_Window* sdl_window = SDL_CreateWindow(title == nullptr ? "" : title, left, top, client_width, client_height, flags);
  if (sdl_window == nullptr) return nullptr;
  SDL_Renderer* renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) {
    SDL_DestroyWindow(sdl_window);
    return nullptr;
  }
  auto window = std::make_unique<Window>();
  window->procedure = window_class.lpfnWndProc;
  window->rect = {0, 0, client_width, client_height};
  window->sdl_window = sdl_window;
  window->renderer = renderer;
  Window* created = windows.add(std::move(window));
  // Painted at once and not just marked, so the window has its background before the program next
  // waits for messages.
  paint(*created);
  return created;
}

HWND create_control(LPCSTR class_name, DWORD style, int x, int y, int width, int height, HWND parent) {
  Window* owner = live(parent);
  // The parent must itself be top-level, which keeps the tree two levels deep: paint and child_at
  // look at direct children only and use their rectangles as client coordinates.
  if (!common_controls_ready || owner == nullptr || owner->parent != nullptr || (style & WS_CHILD) == 0) {
    return nullptr;
  }
  auto window = std::make_unique<Window>();
  if (std::strcmp(class_name, PROGRESS_CLASSA) == 0) {
    window->control = ProgressBar{};
  } else if (std::strcmp(class_name, TRACKBAR_CLASSA) == 0) {
    window->control = Trackbar{};
  } else {
    return nullptr;
  }
  window->parent = owner;
  window->rect = {x, y, width, height};
  // The parent holds a plain pointer while the table takes ownership below. DestroyWindow must
  // therefore remove it from this list before the entry ends.
  owner->children.push_back(window.get());
  owner->needs_paint = true;
  return windows.add(std::move(window));
}

// Clears the shared raw pointers before the table entry ends, so neither focus nor capture is left
// naming a dead window.
void forget(Window* window) {
  if (focus == window) focus = nullptr;
  if (capture == window) capture = nullptr;
  windows.end(window);
}

}  // namespace

Window* live(HWND window) { return windows.find(window); }

Window* top_level_of(Window* window) {
  while (window->parent != nullptr) window = window->parent;
  return window;
}

void invalidate(Window* window) { top_level_of(window)->needs_paint = true; }

Window* window_for_sdl_id(Uint32 id) {
  for (const auto& each : windows.live()) {
    if (each->sdl_window != nullptr && SDL_GetWindowID(each->sdl_window) == id) return each.get();
  }
  return nullptr;
}

Window* child_at(Window* top, int x, int y) {
  const SDL_Point point{x, y};
  for (Window* child : top->children) {
    // The right and bottom edges are outside: a child at x 10 with width 20 takes 10 to 29.
    if (SDL_PointInRect(&point, &child->rect)) return child;
  }
  return nullptr;
}

bool is_offscreen() {
  // Null while video is not running, which counts as not offscreen.
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "offscreen") == 0;
}

void paint_pending() {
  for (const auto& each : windows.live()) {
    if (each->renderer != nullptr && each->needs_paint) paint(*each);
  }
}

bool start_sdl(Uint32 subsystem) {
  // With several flags, all must be up already. Returning here also avoids raising SDL's reference
  // count on every call.
  if (SDL_WasInit(subsystem) == subsystem) return true;
  // A small fixed window on a desktop: let the screensaver and the compositor be.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The software renderer presents straight to the window; no GL driver gets loaded for it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Closing the last window is the program's business, through WM_CLOSE.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  return SDL_InitSubSystem(subsystem) == 0;
}

std::uint32_t sdl_window_id(HWND window) {
  const Window* found = live(window);
  return found == nullptr || found->sdl_window == nullptr ? 0 : SDL_GetWindowID(found->sdl_window);
}

}  // namespace zarn::platform

using zarn::platform::Window;

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  // IDC_ARROW is a number in pointer form, so it is compared by value and must never be read as
  // text.
  return instance == nullptr && name == IDC_ARROW ? &zarn::platform::arrow_cursor : nullptr;
}

ATOM RegisterClassA(const WNDCLASSA* window_class) {
  using namespace zarn::platform;
  if (window_class == nullptr || window_class->lpszClassName == nullptr || window_class->lpszClassName[0] == '\0' ||
      window_class->lpfnWndProc == nullptr) {
    return 0;
  }
  const auto [entry, inserted] = registered_classes.try_emplace(window_class->lpszClassName, *window_class);
  if (!inserted) return 0;
  // The copied structure still points at the caller's string; the map's own key outlives it.
  entry->second.lpszClassName = entry->first.c_str();
  // Only a successful registration uses up an atom: the first gets 0xC000, the next 0xC001.
  return next_atom++;
}

int GetSystemMetrics(int index) {
  using namespace zarn::platform;
  switch (index) {
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDialogFrame;
    case SM_CYCAPTION: return kCaption;
    default: return 0;
  }
}

void InitCommonControls() { zarn::platform::common_controls_ready = true; }

HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU, HINSTANCE, LPVOID) {
  using namespace zarn::platform;
  if (class_name == nullptr) return nullptr;
  // Registered classes are looked up before the control classes, so a program class with a
  // control's name would take precedence.
  if (const auto found = registered_classes.find(class_name); found != registered_classes.end()) {
    if ((style & WS_CHILD) != 0) return nullptr;
    return create_top_level(found->second, window_name, style, x, y, width, height);
  }
  return create_control(class_name, style, x, y, width, height, parent);
}

BOOL DestroyWindow(HWND handle) {
  using namespace zarn::platform;
  Window* window = live(handle);
  // The flag stops a procedure that calls DestroyWindow again from its WM_DESTROY handler; the
  // nested call returns FALSE and the outer one finishes the work.
  if (window == nullptr || window->destroying) return FALSE;
  window->destroying = true;
  // Sent while the handle, children and SDL window still exist, so the procedure can still use
  // them.
  if (window->procedure != nullptr) window->procedure(window, WM_DESTROY, 0, 0);
  while (!window->children.empty()) DestroyWindow(window->children.back());
  if (window->parent != nullptr) {
    // Also what ends the parent's loop above: each destroyed child takes itself off the list.
    std::erase(window->parent->children, window);
    window->parent->needs_paint = true;
  }
  // The renderer goes before the window it draws to.
  if (window->renderer != nullptr) SDL_DestroyRenderer(window->renderer);
  if (window->sdl_window != nullptr) SDL_DestroyWindow(window->sdl_window);
  forget(window);
  return TRUE;
}

HWND SetFocus(HWND handle) {
  using namespace zarn::platform;
  Window* previous = focus;
  Window* window = live(handle);
  // A null handle clears the focus, but a dead one changes nothing and returns null.
  if (handle != nullptr && window == nullptr) return nullptr;
  // Both the old and the new holder are marked, since a trackbar is drawn differently with the
  // focus.
  if (previous != nullptr) invalidate(previous);
  focus = window;
  if (window != nullptr) invalidate(window);
  return previous;
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace zarn::platform;
  Window* window = live(handle);
  if (window == nullptr) return 0;
  // Runs the procedure directly on the caller's stack, bypassing the queue. Controls are created
  // without a procedure and fall through to the state handlers below.
  if (window->procedure != nullptr) return window->procedure(window, message, wparam, lparam);
  if (auto* bar = std::get_if<ProgressBar>(&window->control)) {
    // The copy lets the handler change the bar freely; a repaint is asked for only if the
    // difference counts at this bar's width.
    const ProgressBar before = *bar;
    const LRESULT result = progress_message(*bar, message, wparam, lparam);
    if (progress_looks_different(before, *bar, window->rect.w)) invalidate(window);
    return result;
  }
  if (auto* bar = std::get_if<Trackbar>(&window->control)) {
    const Trackbar before = *bar;
    const LRESULT result = trackbar_message(*bar, message, wparam, lparam);
    // Any changed field triggers a repaint here, while a message that only reads the state, such
    // as TBM_GETPOS, need not.
    if (before != *bar) invalidate(window);
    return result;
  }
  return 0;
}
