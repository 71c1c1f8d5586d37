// Looks at a running ZARN from outside, as another program would:
//   zarn_probe where          the main window's client origin on the screen: "X Y"
//   zarn_probe lever          the lever's position
//   zarn_probe box SECONDS    waits for a box captioned "ZARN", prints its text,
//                             its owner's class and its icon's screen rectangle
//   zarn_probe dismiss        presses the box's OK
//   zarn_probe forge RVA      posts forged buffer-done messages to the window
//                             (RVA: the stream's offset in the exe, hex) and checks
//                             that none was written through
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/audio_stream.hpp"
#include "win32.hpp"
// After the system headers, which it needs.
#include <tlhelp32.h>

namespace {

constexpr int kBoxTextId = 0xFFFF;         // the message box's text control
constexpr std::uint8_t kPattern = 0x5A;    // fills the fake buffer
constexpr int kForgeriesPerKind = 40;
constexpr DWORD kSettleMs = 1000;          // for the window to handle every forgery

HWND main_window() { return FindWindowA("zarn", "ZARN"); }

int fail(const char* what) {
  std::fprintf(stderr, "zarn_probe: %s (error %lu)\n", what, GetLastError());
  return 1;
}

int where() {
  HWND window = main_window();
  if (window == nullptr) return fail("no ZARN window");
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  RECT client;
  GetClientRect(window, &client);
  std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  return 0;
}

HWND find_child(HWND window, const char* child_class) {
  return FindWindowExA(window, nullptr, child_class, nullptr);
}

int lever() {
  HWND window = main_window();
  HWND slider = window ? find_child(window, "msctls_trackbar32") : nullptr;
  if (slider == nullptr) return fail("no lever");
  std::printf("%d\n", static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0)));
  return 0;
}

// The box's icon: the static control that shows an icon.
BOOL CALLBACK find_icon(HWND child, LPARAM found) {
  char child_class[16] = {};
  GetClassNameA(child, child_class, sizeof child_class);
  if (std::strcmp(child_class, "Static") == 0 && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
  }
  return TRUE;
}

HWND find_box(int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (HWND dialog = FindWindowA("#32770", "ZARN")) return dialog;
    Sleep(100);
  }
  return nullptr;
}

// Prints the text, the owner's class and where the icon is on the screen, so
// that the test can look at its colours.
int box(int seconds) {
  HWND dialog = find_box(seconds);
  if (dialog == nullptr) return fail("no box captioned ZARN");
  Sleep(300);  // let the box finish drawing itself
  std::array<char, 256> text{};
  GetDlgItemTextA(dialog, kBoxTextId, text.data(), static_cast<int>(text.size()));
  std::array<char, 64> owner_class{};
  HWND owner = GetWindow(dialog, GW_OWNER);
  if (owner != nullptr) GetClassNameA(owner, owner_class.data(), static_cast<int>(owner_class.size()));
  HWND icon = nullptr;
  EnumChildWindows(dialog, find_icon, reinterpret_cast<LPARAM>(&icon));
  RECT icon_rect{};
  if (icon != nullptr) GetWindowRect(icon, &icon_rect);
  std::printf("text=%s\nowner=%s\nicon=%ld %ld %ld %ld\n", text.data(), owner ? owner_class.data() : "none",
              icon_rect.left, icon_rect.top, icon_rect.right - icon_rect.left, icon_rect.bottom - icon_rect.top);
  return 0;
}

int dismiss() {
  HWND dialog = find_box(1);
  if (dialog == nullptr) return fail("no box captioned ZARN");
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  return 0;
}

// Reads the stream's device from the running program, then posts buffer-done
// messages that pair its device with a header of ours and its headers with
// other devices. A program that wrote through any of them would change the
// fake buffer or play one more tick than the lever timeline explains.
int forge(std::uintptr_t stream_rva) {
  HWND window = main_window();
  if (window == nullptr) return fail("no ZARN window");
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process = OpenProcess(PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION,
                               FALSE, process_id);
  if (process == nullptr) return fail("cannot open the program");
  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_id);
  MODULEENTRY32 exe{};
  exe.dwSize = sizeof exe;
  if (modules == INVALID_HANDLE_VALUE || !Module32First(modules, &exe)) return fail("cannot find the program's image");
  CloseHandle(modules);

  // Where the stream's fields sit, measured on a stream of our own.
  static zarn::AudioStream layout;
  const auto header_offset = static_cast<std::uintptr_t>(reinterpret_cast<const char*>(&layout.headers[0]) -
                                                         reinterpret_cast<const char*>(&layout));
  const std::uintptr_t stream = reinterpret_cast<std::uintptr_t>(exe.modBaseAddr) + stream_rva;
  HWAVEOUT device = nullptr;
  if (!ReadProcessMemory(process, reinterpret_cast<const void*>(stream), &device, sizeof device, nullptr) ||
      device == nullptr) {
    return fail("cannot read the stream's device");
  }
  const std::array<std::uintptr_t, 2> own_headers{stream + header_offset, stream + header_offset + sizeof(WAVEHDR)};

  // A header of ours in the program's memory, with a patterned buffer behind it.
  struct Fake {
    WAVEHDR header;
    std::array<std::uint8_t, zarn::kBufferBytes> buffer;
  };
  auto* remote = static_cast<Fake*>(VirtualAllocEx(process, nullptr, sizeof(Fake), MEM_COMMIT | MEM_RESERVE,
                                                   PAGE_READWRITE));
  if (remote == nullptr) return fail("cannot place the fake header");
  static Fake fake;
  fake.buffer.fill(kPattern);
  fake.header.lpData = reinterpret_cast<LPSTR>(remote->buffer.data());
  fake.header.dwBufferLength = zarn::kBufferBytes;
  fake.header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_PREPARED | WHDR_DONE;
  fake.header.dwLoops = 1;
  if (!WriteProcessMemory(process, remote, &fake, sizeof fake, nullptr)) return fail("cannot write the fake header");

  const auto foreign_device = std::bit_cast<WPARAM>(device) + 0x10;
  for (int i = 0; i < kForgeriesPerKind; ++i) {
    PostMessageA(window, MM_WOM_DONE, std::bit_cast<WPARAM>(device), reinterpret_cast<LPARAM>(&remote->header));
    for (std::uintptr_t header : own_headers) {
      PostMessageA(window, MM_WOM_DONE, foreign_device, static_cast<LPARAM>(header));
      PostMessageA(window, MM_WOM_DONE, 0, static_cast<LPARAM>(header));
    }
    PostMessageA(window, MM_WOM_DONE, 0, 0);
  }
  Sleep(kSettleMs);

  static Fake after;
  if (!ReadProcessMemory(process, remote, &after, sizeof after, nullptr)) return fail("cannot read the fake header back");
  if (std::memcmp(&after, &fake, sizeof fake) != 0) {
    std::puts("forged header or buffer was written");
    return 1;
  }
  std::printf("%d forgeries ignored\n", kForgeriesPerKind * 6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "where") return where();
  if (command == "lever") return lever();
  if (command == "box" && argc > 2) return box(std::atoi(argv[2]));
  if (command == "dismiss") return dismiss();
  if (command == "forge" && argc > 2) return forge(std::strtoull(argv[2], nullptr, 16));
  std::fputs("usage: zarn_probe where | lever | box SECONDS | dismiss | forge STREAM_RVA\n", stderr);
  return 2;
}
