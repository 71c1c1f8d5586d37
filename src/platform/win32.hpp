#pragma once

// The Win32 surface the program is written against: the system's own headers
// on Windows, our SDL2 layer elsewhere. The only platform switch in the code.
#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>
#else
#include "sdl/win32_layer.hpp"
#endif
