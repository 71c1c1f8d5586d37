#pragma once

// The Win32 operations the program uses, implemented over SDL2. Names and the
// values the program depends on are the platform's; the handles are our own
// objects. Only what the program calls is here, and each call says how much of
// the system's it provides. The calls come in parts, one file of the layer each:
// windows and messages, the common controls, wave-out, files, joysticks; a new
// part gets a block of its own at the end and a file of its own.

#include <cstdint>

namespace zarn::platform {
struct Window;
struct WaveOut;
struct Instance;
struct Menu;
struct Cursor;
struct Brush;
struct Icon;
}  // namespace zarn::platform

using BOOL = int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using ATOM = WORD;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = INT_PTR;
using LRESULT = INT_PTR;
using MMRESULT = UINT;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using CHAR = char;

using HWND = zarn::platform::Window*;
using HWAVEOUT = zarn::platform::WaveOut*;
using HINSTANCE = zarn::platform::Instance*;
using HMENU = zarn::platform::Menu*;
using HCURSOR = zarn::platform::Cursor*;
using HBRUSH = zarn::platform::Brush*;
using HICON = zarn::platform::Icon*;

// Calling conventions mean nothing here.
#define WINAPI
#define CALLBACK

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Laid out as on 64-bit Windows: 48 bytes.
struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

// A device's position; laid out as on Windows: 12 bytes.
struct MMTIME {
  UINT wType;
  union {
    DWORD ms;
    DWORD sample;
    DWORD cb;
    DWORD ticks;
    std::uint8_t smpte[8];
  } u;
};

// Window class and window styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int SW_SHOWDEFAULT = 10;
inline const LPCSTR IDC_ARROW = reinterpret_cast<LPCSTR>(std::uintptr_t{32512});

// System metrics.
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;

// Messages.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT MM_WOM_DONE = 0x03BD;  // 957

// Common controls.
inline constexpr char PROGRESS_CLASSA[] = "msctls_progress32";
inline constexpr char TRACKBAR_CLASSA[] = "msctls_trackbar32";
inline constexpr DWORD PBS_SMOOTH = 0x01;
inline constexpr DWORD TBS_AUTOTICKS = 0x01;
inline constexpr DWORD TBS_VERT = 0x02;
inline constexpr DWORD TBS_BOTH = 0x08;
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;  // 0x402
inline constexpr UINT TBM_GETPOS = WM_USER;      // 0x400
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;
inline constexpr WORD TB_THUMBPOSITION = 4;

// Message boxes.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_ICONERROR = 0x10;

// Wave-out.
inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
inline constexpr DWORD CALLBACK_WINDOW = 0x00010000;
inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_BEGINLOOP = 0x04;
inline constexpr DWORD WHDR_ENDLOOP = 0x08;
inline constexpr DWORD WHDR_INQUEUE = 0x10;
inline constexpr UINT TIME_SAMPLES = 0x0002;
inline constexpr UINT TIME_BYTES = 0x0004;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Files.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x01;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x08;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Joysticks.
inline constexpr UINT MAXPNAMELEN = 32;
inline constexpr UINT MAX_JOYSTICKOEMVXDNAME = 260;
inline constexpr MMRESULT JOYERR_NOERROR = 0;
inline constexpr MMRESULT JOYERR_PARMS = 165;
inline constexpr MMRESULT JOYERR_UNPLUGGED = 167;
inline constexpr DWORD JOY_RETURNX = 0x01;
inline constexpr DWORD JOY_RETURNY = 0x02;
inline constexpr DWORD JOY_RETURNZ = 0x04;
inline constexpr DWORD JOY_RETURNR = 0x08;
inline constexpr DWORD JOY_RETURNU = 0x10;
inline constexpr DWORD JOY_RETURNV = 0x20;
inline constexpr DWORD JOY_RETURNPOV = 0x40;
inline constexpr DWORD JOY_RETURNBUTTONS = 0x80;
inline constexpr DWORD JOY_RETURNALL = 0xFF;
inline constexpr DWORD JOY_POVCENTERED = 0xFFFF;
inline constexpr UINT JOYCAPS_HASZ = 0x01;
inline constexpr UINT JOYCAPS_HASR = 0x02;
inline constexpr UINT JOYCAPS_HASU = 0x04;
inline constexpr UINT JOYCAPS_HASV = 0x08;
inline constexpr UINT JOYCAPS_HASPOV = 0x10;
inline constexpr UINT JOYCAPS_POV4DIR = 0x20;

struct JOYCAPSA {
  WORD wMid;
  WORD wPid;
  CHAR szPname[MAXPNAMELEN];
  UINT wXmin;
  UINT wXmax;
  UINT wYmin;
  UINT wYmax;
  UINT wZmin;
  UINT wZmax;
  UINT wNumButtons;
  UINT wPeriodMin;
  UINT wPeriodMax;
  UINT wRmin;
  UINT wRmax;
  UINT wUmin;
  UINT wUmax;
  UINT wVmin;
  UINT wVmax;
  UINT wCaps;
  UINT wMaxAxes;
  UINT wNumAxes;
  UINT wMaxButtons;
  CHAR szRegKey[MAXPNAMELEN];
  CHAR szOEMVxD[MAX_JOYSTICKOEMVXDNAME];
};

struct JOYINFOEX {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwXpos;
  DWORD dwYpos;
  DWORD dwZpos;
  DWORD dwRpos;
  DWORD dwUpos;
  DWORD dwVpos;
  DWORD dwButtons;
  DWORD dwButtonNumber;
  DWORD dwPOV;
  DWORD dwReserved1;
  DWORD dwReserved2;
};

constexpr WORD LOWORD(DWORD_PTR value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(DWORD_PTR value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(low)) |
                             static_cast<DWORD>(static_cast<WORD>(high)) << 16);
}

// The process's arguments as the C runtime gives them to a Windows program,
// set by the layer's main before it calls WinMain.
extern int __argc;
extern char** __argv;

// The program's entry point, called by the layer's main (main.cpp) with the
// arguments joined by spaces, no previous instance, SW_SHOWDEFAULT.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show_command);

// Windows (windows.cpp; their input in input.cpp), then the message queue (message_queue.cpp) and the box
// (message_box.cpp).
// IDC_ARROW with no instance only; null for anything else.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Class name and procedure only; styles, extra bytes, icon, cursor, brush and menu are not used; 0 for a name taken.
ATOM RegisterClassA(const WNDCLASSA* window_class);
// SM_CXDLGFRAME, SM_CYDLGFRAME and SM_CYCAPTION (the layer's own frame); 0 for anything else.
int GetSystemMetrics(int index);
// A top-level window of a registered class (title, WS_VISIBLE, WS_CAPTION's frame taken off the size, fixed size),
// or a WS_CHILD progress bar or trackbar in one; no extended styles, menus or creation parameters, no WM_CREATE.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// WM_DESTROY to a top-level window's procedure, then the children go; FALSE for a dead handle.
BOOL DestroyWindow(HWND window);
// The keyboard focus among the controls (the trackbar takes keys); returns the previous one.
HWND SetFocus(HWND window);
// Makes the two control classes available.
void InitCommonControls();
// Straight to a window's procedure, or the control's messages listed below; 0 for a dead handle.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Any thread; FALSE once 64 posts wait, as the system's queue refuses posts at its limit.
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Any window's messages in the order they came, no filtering (window and range are ignored); FALSE with WM_QUIT;
// -1 when the wait for events fails. Paints while it waits; SIGTERM and SIGINT arrive as WM_CLOSE.
BOOL GetMessageA(MSG* message, HWND window, UINT filter_min, UINT filter_max);
// No character messages: the program reads keys through the trackbar only.
BOOL TranslateMessage(const MSG* message);
// To the procedure of a live top-level window; 0 otherwise.
LRESULT DispatchMessageA(const MSG* message);
// WM_CLOSE destroys the window; everything else returns 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The quit message comes once everything posted before it has been taken.
void PostQuitMessage(int exit_code);
// An OK box, the error icon for MB_ICONERROR, modal while it is up; the text on the standard error stream when no
// box can be shown or SIGTERM or SIGINT ends it. Returns IDOK.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// The common controls (common_controls.cpp), through SendMessageA: the progress bar's PBM_SETRANGE and PBM_SETPOS,
// the trackbar's TBM_GETPOS, TBM_SETPOS, TBM_SETRANGE and TBM_SETTICFREQ, vertical only; the trackbar takes the
// arrow keys, Page Up and Down, Home and End, the left button on or beside the thumb, and the wheel. A move the user
// makes is sent to the trackbar's parent as WM_VSCROLL (TB_THUMBPOSITION and the position, the trackbar's handle in
// lParam) whatever input made it; TBM_SETPOS sends none.

// Wave-out (wave_out.cpp): the default output, through SDL.
// WAVE_MAPPER or device 0, 16-bit PCM, CALLBACK_WINDOW only. A device that goes away is replaced by the default
// output; with none left, every header comes back and writes fail with MMSYSERR_NODRIVER.
MMRESULT waveOutOpen(HWAVEOUT* device, UINT device_id, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD open_flags);
// Marks the header prepared; nothing is locked or copied.
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT header_size);
// WAVERR_STILLPLAYING while the device holds the header.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT header_size);
// Plays headers back to back, each once (loop flags and counts are not used); MM_WOM_DONE to the window one
// 50 ms chunk after the header's last one went to the device. The message is never lost.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT header_size);
// Stops at once, where it is: the headers stay queued, and later writes queue without starting it again.
MMRESULT waveOutPause(HWAVEOUT device);
// Frames (TIME_SAMPLES) or bytes (TIME_BYTES, also the answer to any other type) handed to the output since the
// device was opened or reset, modulo 2^32.
MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, UINT time_size);
// Stops at once and gives every header back, each with its MM_WOM_DONE; the position starts again from 0.
MMRESULT waveOutReset(HWAVEOUT device);
// WAVERR_STILLPLAYING while the device holds a header.
MMRESULT waveOutClose(HWAVEOUT device);

// Files (files.cpp): one file written, over a POSIX descriptor.
// GENERIC_WRITE with CREATE_NEW or OPEN_EXISTING only; sharing, security, attributes and templates are not used.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPVOID security, DWORD disposition, DWORD attributes,
                   HANDLE template_file);
// The whole buffer or FALSE; no overlapped writes.
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, DWORD* written, LPVOID overlapped);
// fsync; a pipe or a terminal, which cannot be synced, succeeds.
BOOL FlushFileBuffers(HANDLE file);
// File handles only.
BOOL CloseHandle(HANDLE object);
// A rename; MOVEFILE_WRITE_THROUGH also syncs the destination's folder. Files only, no copy across file systems.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
// An unlink; FALSE with its errno kept for GetLastError.
BOOL DeleteFileA(LPCSTR name);
// The errno of the last failed file call on this thread, not a Windows error code.
DWORD GetLastError();
// FORMAT_MESSAGE_FROM_SYSTEM into the caller's buffer only: the text of GetLastError's errno.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer, DWORD size,
                     void* arguments);

// Joysticks (joystick.cpp), over SDL's joystick and game-controller API. 16 ids; a device takes the first free one
// when SDL finds it and keeps it until it is unplugged; each call takes in what was plugged or unplugged since the
// last. A gamepad reads in Windows' layout for one. Any thread. No capture, thresholds or calibration.
// Always 16.
UINT joyGetNumDevs();
// Name, vendor and product ids, axis and button counts, every axis 0 .. 65535, a 4-way point of view.
MMRESULT joyGetDevCapsA(UINT_PTR id, JOYCAPSA* caps, UINT caps_size);
// Every field whatever dwFlags asks; a diagonal of the point of view as its 45-degree value.
MMRESULT joyGetPosEx(UINT id, JOYINFOEX* info);
