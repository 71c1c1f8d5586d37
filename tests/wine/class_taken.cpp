// Takes the window class name "zarn" first, then enters the program: its
// start-up must report the failed registration and end with exit code 1.
#include "win32.hpp"

int main() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = instance;
  window_class.lpszClassName = "zarn";
  if (RegisterClassA(&window_class) == 0) return 2;
  char command_line[] = "";
  return WinMain(instance, nullptr, command_line, SW_SHOWDEFAULT);
}
