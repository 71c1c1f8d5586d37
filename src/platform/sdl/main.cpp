// The process entry: hands the command line after the program name to WinMain.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <string>

#include "sdl/win32_layer.hpp"

namespace zarn::platform {

struct Instance {};

namespace {

Instance module_instance;

}  // namespace

}  // namespace zarn::platform

int main(int argc, char** argv) {
  SDL_SetMainReady();
  __argc = argc;
  __argv = argv;
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  const int exit_code = WinMain(&zarn::platform::module_instance, nullptr, command_line.data(), SW_SHOWDEFAULT);
  SDL_Quit();
  return exit_code;
}
