// The message queue over SDL's event queue: messages posted from any thread
// in a fixed ring, the loop's sleep and wake-up, the quit message, dispatch,
// and the hangup that ends the run as SIGTERM does.
#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "sdl/layer_probe.hpp"
#include "sdl/message_ring.hpp"
#include "sdl/windows.hpp"

namespace zarn::platform {

namespace {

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
    case SDL_AUDIODEVICEREMOVED:
      if (event.adevice.iscapture == 0) on_audio_device_removed(event.adevice.which);
      return std::nullopt;
    default: return route_input(event);
  }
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

}  // namespace zarn::platform

using zarn::platform::Window;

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
