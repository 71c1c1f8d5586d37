// SDL shows an X11 box from a child process of its own and waits for it. While
// a box is up, SIGTERM and SIGINT end that child, so that the call returns and
// the program goes on to its exit; and the box never outlives the program.
#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>

#include "sdl/layer_internal.hpp"
#include "sdl/windows.hpp"

namespace zarn::platform {

namespace {

struct BoxShared {
  std::atomic<pid_t> parent;
  std::atomic<pid_t> child;
  std::atomic<int> signal;
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
BoxShared* box_shared = nullptr;  // in memory shared with the box's process
std::atomic<bool> box_showing = false;

void on_box_signal(int number) {
  box_shared->signal = number;
  if (const pid_t child = box_shared->child; child > 0) kill(child, SIGKILL);
}

void in_forked_child() {
  if (!box_showing) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  box_shared->child = getpid();
  // A signal that came before the child's pid was known, or a parent already gone: no box.
  if (box_shared->signal != 0 || getppid() != box_shared->parent) _exit(1);
}

bool prepares_box_signals() {
  static const bool ready = [] {
    void* memory = mmap(nullptr, sizeof(BoxShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    box_shared = new (memory) BoxShared{};
    return pthread_atfork(nullptr, nullptr, in_forked_child) == 0;
  }();
  return ready;
}

}  // namespace

bool show_box(Uint32 icon, const char* caption, const char* text, SDL_Window* parent) {
  if (!prepares_box_signals()) return SDL_ShowSimpleMessageBox(icon, caption, text, parent) == 0;
  box_shared->parent = getpid();
  box_shared->child = 0;
  box_shared->signal = 0;
  struct sigaction ours {};
  ours.sa_handler = on_box_signal;
  sigemptyset(&ours.sa_mask);
  struct sigaction term {};
  struct sigaction interrupt {};
  box_showing = true;
  sigaction(SIGTERM, &ours, &term);
  sigaction(SIGINT, &ours, &interrupt);
  // A signal just before, taken by SDL's own handler, counts as well.
  const bool shown = !SDL_HasEvent(SDL_QUIT) && SDL_ShowSimpleMessageBox(icon, caption, text, parent) == 0;
  sigaction(SIGTERM, &term, nullptr);
  sigaction(SIGINT, &interrupt, nullptr);
  box_showing = false;
  if (box_shared->signal != 0 && SDL_WasInit(SDL_INIT_EVENTS) != 0) {
    // The windows close as for any signal.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
  return shown && box_shared->signal == 0;
}

}  // namespace zarn::platform

namespace {
constexpr int kIdOk = 1;  // MessageBoxA's result for the OK button
}  // namespace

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
