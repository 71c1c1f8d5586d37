// The process's arguments, as the C runtime keeps them for a Windows program.
#include "sdl/win32_layer.hpp"

int __argc = 0;
char** __argv = nullptr;
