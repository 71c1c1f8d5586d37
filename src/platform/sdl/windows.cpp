// Window classes, windows, the two controls' input, painting, the message
// queue and message boxes, over SDL's video and event subsystems.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sdl/layer_internal.hpp"
#include "platform/sdl/layer_probe.hpp"

namespace zarn::platform {

struct Cursor {};

namespace {

// The frame the layer reports for a captioned window. The window manager draws
// its own decoration outside the SDL window, so these are taken off again and
// the SDL window gets exactly the client area the program asked for.
constexpr int kDialogFrame = 3;  // pixels
constexpr int kCaption = 18;     // pixels

constexpr ATOM kFirstAtom = 0xC000;  // class atoms count up from here
constexpr int kIdOk = 1;             // MessageBoxA's result for the OK button

Cursor arrow_cursor;

std::map<std::string, WNDCLASSA> registered_classes;
ATOM next_atom = kFirstAtom;
bool common_controls_ready = false;

std::vector<std::unique_ptr<Window>> live_windows;
// Destroyed windows keep their memory, so that no handle is ever reused and a
// message still queued for a dead window cannot reach a new one.
std::vector<std::unique_ptr<Window>> retired_windows;
Window* focus = nullptr;

// The pointer's hold on a trackbar thumb while dragging it.
struct Drag {
  Window* control;
  int grab_offset;  // pixels from the thumb's centre to where it was grabbed
};
std::optional<Drag> drag;

std::optional<int> quit_code;

// Posted messages wait here in order; each one has an SDL user event in the
// event queue, so posting wakes the loop from any thread.
std::mutex posted_lock;
std::deque<MSG> posted;
constexpr Uint32 kNoEvent = static_cast<Uint32>(-1);
std::atomic<Uint32> posted_event = kNoEvent;  // registered on the GUI thread before any device can post

Window* live(HWND window) {
  if (window == nullptr) return nullptr;
  const auto found =
      std::ranges::find_if(live_windows, [window](const std::unique_ptr<Window>& each) { return each.get() == window; });
  return found == live_windows.end() ? nullptr : found->get();
}

Window* top_level_of(Window* window) {
  while (window->parent != nullptr) window = window->parent;
  return window;
}

void invalidate(Window* window) { top_level_of(window)->needs_paint = true; }

Window* window_for_sdl_id(Uint32 id) {
  for (const auto& each : live_windows) {
    if (each->sdl_window != nullptr && SDL_GetWindowID(each->sdl_window) == id) return each.get();
  }
  return nullptr;
}

Window* child_at(Window* top, int x, int y) {
  const SDL_Point point{x, y};
  for (Window* child : top->children) {
    if (SDL_PointInRect(&point, &child->rect)) return child;
  }
  return nullptr;
}

bool is_offscreen() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "offscreen") == 0;
}

// SDL falls back to its offscreen driver when there is no display; a window
// nobody can see is a failure unless the offscreen driver was asked for.
bool starts_video() {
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
  for (const Window* child : top.children) {
    if (const auto* bar = std::get_if<ProgressBar>(&child->control)) draw_progress(renderer, *bar, child->rect);
    if (const auto* bar = std::get_if<Trackbar>(&child->control)) {
      draw_trackbar(renderer, *bar, child->rect, child == focus);
    }
  }
  SDL_RenderPresent(renderer);
  top.needs_paint = false;
}

void paint_pending() {
  for (const auto& each : live_windows) {
    if (each->renderer != nullptr && each->needs_paint) paint(*each);
  }
}

void move_trackbar(Window* control, int position) {
  auto& bar = std::get<Trackbar>(control->control);
  if (bar.position == position) return;
  bar.position = position;
  invalidate(control);
}

Trackbar* focused_trackbar() { return focus == nullptr ? nullptr : std::get_if<Trackbar>(&focus->control); }

std::optional<TrackbarKey> trackbar_key(SDL_Keycode key) {
  switch (key) {
    case SDLK_UP:
    case SDLK_LEFT: return TrackbarKey::kLineUp;
    case SDLK_DOWN:
    case SDLK_RIGHT: return TrackbarKey::kLineDown;
    case SDLK_PAGEUP: return TrackbarKey::kPageUp;
    case SDLK_PAGEDOWN: return TrackbarKey::kPageDown;
    case SDLK_HOME: return TrackbarKey::kHome;
    case SDLK_END: return TrackbarKey::kEnd;
    default: return std::nullopt;
  }
}

void on_key(const SDL_KeyboardEvent& event) {
  Trackbar* bar = focused_trackbar();
  const auto key = trackbar_key(event.keysym.sym);
  if (bar != nullptr && key) move_trackbar(focus, trackbar_key_position(*bar, *key));
}

void on_button_down(const SDL_MouseButtonEvent& event) {
  if (event.button != SDL_BUTTON_LEFT) return;
  Window* top = window_for_sdl_id(event.windowID);
  if (top == nullptr) return;
  Window* control = child_at(top, event.x, event.y);
  if (control == nullptr || !std::holds_alternative<Trackbar>(control->control)) return;
  SetFocus(control);
  const auto& bar = std::get<Trackbar>(control->control);
  const int x = event.x - control->rect.x;
  const int y = event.y - control->rect.y;
  const SDL_Rect thumb = trackbar_thumb_rect(bar, control->rect.w, control->rect.h);
  const SDL_Point point{x, y};
  if (SDL_PointInRect(&point, &thumb)) {
    drag = Drag{control, y - trackbar_thumb_centre(bar, control->rect.h)};
  } else {
    // A click beside the thumb moves it a page toward the click.
    const bool above = y < trackbar_thumb_centre(bar, control->rect.h);
    move_trackbar(control, trackbar_key_position(bar, above ? TrackbarKey::kPageUp : TrackbarKey::kPageDown));
  }
}

void on_motion(const SDL_MouseMotionEvent& event) {
  if (!drag || live(drag->control) == nullptr) return;
  Window* control = drag->control;
  const auto& bar = std::get<Trackbar>(control->control);
  move_trackbar(control, trackbar_position_at(bar, control->rect.h, event.y - control->rect.y - drag->grab_offset));
}

void on_wheel(const SDL_MouseWheelEvent& event) {
  Trackbar* bar = focused_trackbar();
  if (bar == nullptr || event.y == 0) return;
  // Rolling away from the user moves the thumb up, toward the minimum.
  const TrackbarKey key = event.y > 0 ? TrackbarKey::kLineUp : TrackbarKey::kLineDown;
  for (int notch = 0; notch < std::abs(event.y); ++notch) move_trackbar(focus, trackbar_key_position(*bar, key));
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

// Turns one SDL event into a message for the program, or handles it inside the layer.
std::optional<MSG> translate(const SDL_Event& event) {
  if (event.type == posted_event) {
    const std::scoped_lock hold(posted_lock);
    if (posted.empty()) return std::nullopt;
    const MSG message = posted.front();
    posted.pop_front();
    // A destroyed window's messages are dropped; handles are never reused, so none reaches another window.
    if (message.hwnd != nullptr && live(message.hwnd) == nullptr) return std::nullopt;
    return message;
  }
  switch (event.type) {
    case SDL_QUIT:
      // SIGTERM or SIGINT: every top-level window is closed as by its close button.
      for (const auto& each : live_windows) {
        if (each->procedure != nullptr) return MSG{each.get(), WM_CLOSE, 0, 0};
      }
      return std::nullopt;
    case SDL_WINDOWEVENT: return on_window_event(event.window);
    case SDL_KEYDOWN: on_key(event.key); return std::nullopt;
    case SDL_MOUSEBUTTONDOWN: on_button_down(event.button); return std::nullopt;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT) drag.reset();
      return std::nullopt;
    case SDL_MOUSEMOTION: on_motion(event.motion); return std::nullopt;
    case SDL_MOUSEWHEEL: on_wheel(event.wheel); return std::nullopt;
    default: return std::nullopt;
  }
}

HWND create_top_level(const WNDCLASSA& window_class, LPCSTR title, DWORD style, int x, int y, int width,
                      int height) {
  // The layer's own frame comes off the outer size the program asks for.
  const bool captioned = (style & WS_CAPTION) == WS_CAPTION;
  const int client_width = captioned ? width - 2 * kDialogFrame : width;
  const int client_height = captioned ? height - kCaption - 2 * kDialogFrame : height;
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
  live_windows.push_back(std::move(window));
  Window* created = live_windows.back().get();
  paint(*created);
  return created;
}

HWND create_control(LPCSTR class_name, DWORD style, int x, int y, int width, int height, HWND parent) {
  Window* owner = live(parent);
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
  owner->children.push_back(window.get());
  owner->needs_paint = true;
  live_windows.push_back(std::move(window));
  return live_windows.back().get();
}

void forget(Window* window) {
  if (focus == window) focus = nullptr;
  if (drag && drag->control == window) drag.reset();
  const auto found =
      std::ranges::find_if(live_windows, [window](const std::unique_ptr<Window>& each) { return each.get() == window; });
  retired_windows.push_back(std::move(*found));
  live_windows.erase(found);
}

}  // namespace

bool starts_events() {
  if (!start_sdl(SDL_INIT_EVENTS)) return false;
  if (posted_event == kNoEvent) posted_event = SDL_RegisterEvents(1);
  return posted_event != kNoEvent;
}

bool start_sdl(Uint32 subsystem) {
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
  entry->second.lpszClassName = entry->first.c_str();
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
  if (const auto found = registered_classes.find(class_name); found != registered_classes.end()) {
    if ((style & WS_CHILD) != 0) return nullptr;
    return create_top_level(found->second, window_name, style, x, y, width, height);
  }
  return create_control(class_name, style, x, y, width, height, parent);
}

BOOL DestroyWindow(HWND handle) {
  using namespace zarn::platform;
  Window* window = live(handle);
  if (window == nullptr || window->destroying) return FALSE;
  window->destroying = true;
  if (window->procedure != nullptr) window->procedure(window, WM_DESTROY, 0, 0);
  while (!window->children.empty()) DestroyWindow(window->children.back());
  if (window->parent != nullptr) {
    std::erase(window->parent->children, window);
    window->parent->needs_paint = true;
  }
  if (window->renderer != nullptr) SDL_DestroyRenderer(window->renderer);
  if (window->sdl_window != nullptr) SDL_DestroyWindow(window->sdl_window);
  forget(window);
  return TRUE;
}

HWND SetFocus(HWND handle) {
  using namespace zarn::platform;
  Window* previous = focus;
  Window* window = live(handle);
  if (handle != nullptr && window == nullptr) return nullptr;
  if (previous != nullptr) invalidate(previous);
  focus = window;
  if (window != nullptr) invalidate(window);
  return previous;
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace zarn::platform;
  Window* window = live(handle);
  if (window == nullptr) return 0;
  if (window->procedure != nullptr) return window->procedure(window, message, wparam, lparam);
  if (auto* bar = std::get_if<ProgressBar>(&window->control)) {
    const ProgressBar before = *bar;
    const LRESULT result = progress_message(*bar, message, wparam, lparam);
    if (progress_looks_different(before, *bar, window->rect.w)) invalidate(window);
    return result;
  }
  if (auto* bar = std::get_if<Trackbar>(&window->control)) {
    const Trackbar before = *bar;
    const LRESULT result = trackbar_message(*bar, message, wparam, lparam);
    if (before != *bar) invalidate(window);
    return result;
  }
  return 0;
}

// Safe from any thread: the audio callback posts its buffer-done messages here.
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace zarn::platform;
  if (posted_event == kNoEvent && !starts_events()) return FALSE;
  const std::scoped_lock hold(posted_lock);
  SDL_Event wake{};
  wake.type = posted_event;
  if (SDL_PushEvent(&wake) != 1) return FALSE;
  posted.push_back(MSG{window, message, wparam, lparam});
  return TRUE;
}

BOOL GetMessageA(MSG* message, HWND, UINT, UINT) {
  using namespace zarn::platform;
  if (message == nullptr || !starts_events()) return -1;
  for (;;) {
    SDL_Event event;
    if (SDL_PollEvent(&event) == 0) {
      // The quit message comes once everything posted before it has been taken.
      if (quit_code) {
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(*quit_code), 0};
        quit_code.reset();
        return FALSE;
      }
      // Paint only once everything waiting has been handled, then sleep until something happens.
      paint_pending();
      if (SDL_WaitEvent(&event) == 0) return -1;
    }
    if (const auto translated = translate(event)) {
      *message = *translated;
      return TRUE;
    }
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
  using namespace zarn::platform;
  if (message == nullptr) return 0;
  Window* window = live(message->hwnd);
  if (window == nullptr || window->procedure == nullptr) return 0;
  return window->procedure(window, message->message, message->wParam, message->lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

void PostQuitMessage(int exit_code) { zarn::platform::quit_code = exit_code; }

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using namespace zarn::platform;
  const char* shown_text = text == nullptr ? "" : text;
  const char* shown_caption = caption == nullptr ? "Error" : caption;
  const Uint32 icon = (type & MB_ICONERROR) == MB_ICONERROR ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
  Window* owner_window = live(owner);
  SDL_Window* parent = owner_window == nullptr ? nullptr : top_level_of(owner_window)->sdl_window;
  // With no display to show it on, the text goes to the standard error stream.
  if (is_offscreen() || SDL_ShowSimpleMessageBox(icon, shown_caption, shown_text, parent) != 0) {
    std::fprintf(stderr, "%s: %s\n", shown_caption, shown_text);
  }
  return kIdOk;
}
