// The one file that sees Xlib's names, which clash with the layer's (Window).
#include <SDL.h>
#include <SDL_syswm.h>

#include "sdl/layer_internal.hpp"

namespace zarn::platform {

int x11_connection(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return -1;
  return ConnectionNumber(info.info.x11.display);
}

}  // namespace zarn::platform
