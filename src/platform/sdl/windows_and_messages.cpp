// Window classes, windows, painting, the message queue and message boxes,
// over SDL's video and event subsystems; input reaches the controls from here.
// The box's own process and its signals are in message_box.cpp.
#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sdl/handle_table.hpp"
#include "sdl/layer_internal.hpp"
#include "sdl/layer_probe.hpp"
#include "sdl/message_ring.hpp"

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

HandleTable<Window> windows;
Window* focus = nullptr;
Window* capture = nullptr;  // the control a left press went to, until its release

std::optional<int> quit_code;
bool waits_fail = false;  // for the layer's tests: the wait for events fails

// Posted messages wait in the ring in order; each one also pushes an SDL user
// event with its number, so posting wakes the loop from any thread and the
// message keeps its place among the input. A wake-up lost to a full SDL queue
// loses nothing: what is left in the ring comes once the queue is empty.
MessageRing posted;
constexpr Uint32 kNoEvent = static_cast<Uint32>(-1);
std::atomic<Uint32> posted_event = kNoEvent;  // registered on the GUI thread before any device can post

// SDL turns SIGTERM and SIGINT into SDL_QUIT; a hangup (the terminal that
// started the program closed) ends the run the same way, through SIGTERM's
// handler, the box's while one is up. A hangup ignored (nohup) stays ignored.
void on_hangup(int) { raise(SIGTERM); }

void forward_hangups() {
  struct sigaction current {};
  if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ours {};
  ours.sa_handler = on_hangup;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &ours, nullptr);
}

void wake(std::uint32_t number) {
  SDL_Event event{};
  event.type = posted_event;
  event.user.code = static_cast<Sint32>(number);
  SDL_PushEvent(&event);
}

// The loop's own wake-up on X11: an eventfd that every event pushed, from any
// thread, signals. SDL_WaitEvent's wake-up there is a ClientMessage that the
// pushing thread sends through the X server: on a loaded 2-core machine the
// server passed a buffer-done message's wake-up on up to 93 ms late, after the
// device had played both buffers, and one sent as the window was being
// destroyed came back as a BadWindow error, which Xlib makes fatal. Without
// SDL_WaitEvent, SDL never sends it.
int wake_fd = -1;

int SDLCALL signal_wake(void*, SDL_Event*) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_fd, &one, sizeof one);
  return 0;
}

// A destroyed window's messages are dropped; handles are never reused, so none reaches another window.
bool is_for_live(const MSG& message) { return message.hwnd == nullptr || windows.find(message.hwnd) != nullptr; }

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

// The X server's connection the windows are on; -1 with no window or another video driver.
int display_connection() {
  for (const auto& each : windows.live()) {
    if (each->sdl_window != nullptr) return x11_connection(each->sdl_window);
  }
  return -1;
}

// Sleeps until the X server sends something or an event is pushed; false when the wait fails.
bool wait_on(int display) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t drained = read(wake_fd, &count, sizeof count);
  // The pump reads all the server has sent, so a quiet connection means nothing is waiting in Xlib either.
  SDL_PumpEvents();
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_POLLSENTINEL - 1) || SDL_HasEvents(SDL_POLLSENTINEL + 1, SDL_LASTEVENT)) {
    return true;
  }
  std::array<pollfd, 2> sources{pollfd{display, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
  return poll(sources.data(), sources.size(), -1) >= 0 || errno == EINTR;
}

void paint_pending() {
  for (const auto& each : windows.live()) {
    if (each->renderer != nullptr && each->needs_paint) paint(*each);
  }
}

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

// Turns one SDL event into a message for the program, or handles it inside the layer.
std::optional<MSG> translate(const SDL_Event& event) {
  if (event.type == posted_event) {
    // The post of this wake-up, unless it came already while the queue was empty.
    const auto message = posted.take(static_cast<std::uint32_t>(event.user.code));
    return message && is_for_live(*message) ? message : std::nullopt;
  }
  switch (event.type) {
    case SDL_QUIT:
      // SIGTERM or SIGINT: every top-level window is closed as by its close button.
      for (const auto& each : windows.live()) {
        if (each->procedure != nullptr) return MSG{each.get(), WM_CLOSE, 0, 0};
      }
      return std::nullopt;
    case SDL_WINDOWEVENT: return on_window_event(event.window);
    case SDL_AUDIODEVICEREMOVED:
      if (event.adevice.iscapture == 0) on_audio_device_removed(event.adevice.which);
      return std::nullopt;
    case SDL_KEYDOWN: on_key(event.key); return std::nullopt;
    case SDL_MOUSEBUTTONDOWN: on_button_down(event.button); return std::nullopt;
    case SDL_MOUSEBUTTONUP: on_button_up(event.button); return std::nullopt;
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
  Window* created = windows.add(std::move(window));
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
  return windows.add(std::move(window));
}

void forget(Window* window) {
  if (focus == window) focus = nullptr;
  if (capture == window) capture = nullptr;
  windows.end(window);
}

}  // namespace

bool starts_events() {
  if (!start_sdl(SDL_INIT_EVENTS)) return false;
  if (posted_event == kNoEvent) {
    posted_event = SDL_RegisterEvents(1);
    forward_hangups();
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Called on the pushing thread, before the event is queued: a wake-up is never later than its event.
    if (wake_fd >= 0) SDL_AddEventWatch(signal_wake, nullptr);
  }
  return posted_event != kNoEvent;
}

bool keep_posted_slot() { return posted.keep(); }

void post_kept(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  wake(posted.post_kept(MSG{window, message, wparam, lparam}));
}

void fail_message_waits() { waits_fail = true; }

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

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace zarn::platform;
  if (posted_event == kNoEvent && !starts_events()) return FALSE;
  const auto number = posted.post(MSG{window, message, wparam, lparam});
  if (!number) return FALSE;
  wake(*number);
  return TRUE;
}

BOOL GetMessageA(MSG* message, HWND, UINT, UINT) {
  using namespace zarn::platform;
  if (message == nullptr || !starts_events()) return -1;
  for (;;) {
    SDL_Event event;
    if (SDL_PollEvent(&event) == 0) {
      // SDL's poll stops at the mark it leaves at each pump: what came after it is still to take.
      if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_POLLSENTINEL - 1) || SDL_HasEvents(SDL_POLLSENTINEL + 1, SDL_LASTEVENT)) {
        continue;
      }
      // Posted messages whose wake-up a full SDL queue refused, or has still to bring.
      while (const auto left = posted.take()) {
        if (is_for_live(*left)) {
          *message = *left;
          return TRUE;
        }
      }
      // The quit message comes once everything posted before it has been taken.
      if (quit_code) {
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(*quit_code), 0};
        quit_code.reset();
        return FALSE;
      }
      // Paint only once everything waiting has been handled, then sleep until something happens.
      paint_pending();
      if (waits_fail) return -1;
      if (const int display = display_connection(); display >= 0 && wake_fd >= 0) {
        if (!wait_on(display)) return -1;
        continue;
      }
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
  if (is_offscreen() || !show_box(icon, shown_caption, shown_text, parent)) {
    std::fprintf(stderr, "%s: %s\n", shown_caption, shown_text);
  }
  return kIdOk;
}
