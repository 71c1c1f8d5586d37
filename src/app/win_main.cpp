// The process entry: the command line, the window, its four controls, the
// stream and the message loop, and at the end the --record file.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/audio_stream.hpp"
#include "app/controllers.hpp"
#include "app/lever_file.hpp"
#include "app/main_window_proc.hpp"
#include "app/options.hpp"
#include "app/program_state.hpp"
#include "app/record_file.hpp"
#include "app/startup_error.hpp"
#include "cli/text_file.hpp"
#include "drive/printable.hpp"
#include "drive/record_line.hpp"
#include "win32.hpp"

namespace zarn {

namespace {

constexpr const char* kClassName = "zarn";
constexpr const char* kCaption = "ZARN";  // the window title and every box's caption
constexpr int kClientWidth = 320;         // pixels
constexpr int kClientHeight = 240;        // pixels
constexpr int kControlId = 1000;          // shared by all four controls; they are addressed by handle
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr int kMeterHeight = 16;  // pixels; the three meters stack from the top
constexpr int kLeverTop = 80;     // pixels
constexpr int kLeverWidth = 42;   // pixels

// Low 16 bits the minimum (two's complement), high 16 bits the maximum.
constexpr LPARAM range_lparam(int minimum, int maximum) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(minimum)) |
                             static_cast<std::uint32_t>(static_cast<std::uint16_t>(maximum)) << 16);
}

void register_window_class(HINSTANCE instance) {
  WNDCLASSA window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = main_window_proc;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hInstance = instance;
  window_class.hIcon = nullptr;
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = std::bit_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = kClassName;
  if (RegisterClassA(&window_class) == 0) throw StartupError("Failed to register a window class.");
}

HWND create_main_window(HINSTANCE instance) {
  // The outer size of a dialog-framed window whose client area is 320 × 240.
  const int frame_y = GetSystemMetrics(SM_CYDLGFRAME);
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  const int frame_x = GetSystemMetrics(SM_CXDLGFRAME);
  // A drive of the user's is named in the title; the built-in's window is plain "ZARN".
  const std::string title = loaded_drive == nullptr ? kCaption : std::string(kCaption) + " - " + loaded_drive->name;
  HWND window = CreateWindowExA(0, kClassName, title.c_str(), WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth + 2 * frame_x,
                                kClientHeight + caption + 2 * frame_y, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) throw StartupError("Failed to create a window.");
  return window;
}

HWND create_control(HWND parent, HINSTANCE instance, const char* control_class, DWORD bits, int x, int y, int width,
                    int height) {
  return CreateWindowExA(0, control_class, "", WS_CHILD | WS_VISIBLE | bits, x, y, width, height, parent,
                         std::bit_cast<HMENU>(static_cast<INT_PTR>(kControlId)), instance, nullptr);
}

HWND create_meter(HWND parent, HINSTANCE instance, int row, int maximum) {
  HWND bar = create_control(parent, instance, "msctls_progress32", PBS_SMOOTH, 0, row * kMeterHeight, kClientWidth,
                            kMeterHeight);
  SendMessageA(bar, PBM_SETRANGE, 0, range_lparam(0, maximum));
  return bar;
}

void create_controls(HWND window, HINSTANCE instance) {
  const DriveDefinition& drive = program_drive();
  speed_bar = create_meter(window, instance, 0, drive.speed_bar_max);
  ramp_bar = create_meter(window, instance, 1, kRampBarMax);
  effort_bar = create_meter(window, instance, 2, kEffortBarMax);
  // Vertical, so the minimum (full power) is at the top; a tick mark on every notch.
  notch_slider = create_control(window, instance, "msctls_trackbar32", TBS_VERT | TBS_BOTH | TBS_AUTOTICKS, 0,
                                kLeverTop, kLeverWidth, kClientHeight - kLeverTop);
  SendMessageA(notch_slider, TBM_SETRANGE, FALSE, range_lparam(drive.lever_min(), drive.lever_max()));
  SendMessageA(notch_slider, TBM_SETTICFREQ, 1, 0);
  SendMessageA(notch_slider, TBM_SETPOS, TRUE, lever_position);
  // The arrow keys move the lever from the start.
  SetFocus(notch_slider);
}

// Whether the stream opened and the message loop ran: only then is there a drive to record.
bool stream_opened = false;

// Ends the stream; the ticks it had begun to play join the record.
void end_stream() {
  for (const int position : pause_audio_stream()) {
    if (lever_recorder) lever_recorder->add(position);
  }
  release_audio_stream();
}

// Runs the stream and the message loop; returns the exit code.
int run(HWND window) {
  try {
    open_audio_stream(window);
    stream_opened = true;
  } catch (const StartupError& failure) {
    MessageBoxA(window, failure.what(), kCaption, MB_ICONERROR);
    DestroyWindow(window);
    release_audio_stream();
    return kExitFailure;
  }
  // Controllers are looked for while the loop runs.
  struct ControllerScan {
    ControllerScan() { start_controller_scan(); }
    ~ControllerScan() { stop_controller_scan(); }
    ControllerScan(const ControllerScan&) = delete;
    ControllerScan& operator=(const ControllerScan&) = delete;
  } scan;
  MSG message;
  BOOL got = 0;
  while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (got == -1) {
    // The wait for messages failed: asking again would only spin.
    end_stream();
    MessageBoxA(window, "Failed to read the window's messages.", kCaption, MB_ICONERROR);
    DestroyWindow(window);
    return kExitFailure;
  }
  end_stream();
  return run_failed() ? kExitFailure : static_cast<int>(message.wParam);
}

int run_program(HINSTANCE instance) {
  try {
    register_window_class(instance);
    HWND window = create_main_window(instance);
    InitCommonControls();
    create_controls(window, instance);
    return run(window);
  } catch (const StartupError& failure) {
    MessageBoxA(nullptr, failure.what(), kCaption, MB_ICONERROR);
    return kExitFailure;
  }
}

// A command line the program cannot follow, told on the standard error stream
// as one line: a control character in a path or a script is written as an
// escape, so none reaches the terminal.
int usage_failure(const std::string& message) {
  std::fprintf(stderr, "zarn: %s\n", printable(message).c_str());
  return kExitUsage;
}

}  // namespace

}  // namespace zarn

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace zarn;
  Options options;
  try {
    options = parse_options(__argc, __argv);
  } catch (const UsageError& error) {
    return usage_failure(std::string(error.what()) + " (zarn --help lists the options)");
  }
  if (options.help || options.version) {
    std::fputs((options.help ? help_text() : version_text()).c_str(), stdout);
    return 0;
  }
  std::optional<DriveDefinition> definition;
  if (!options.drive.empty()) {
    std::string text;
    try {
      text = read_text_file(options.drive, kMaxDefinitionBytes, kDefinitionTooLong);
    } catch (const FileError& error) {
      return usage_failure("--drive " + options.drive + ": " + error.what());
    }
    if (const std::string error = load_drive_definition(text, options.drive, definition.emplace()); !error.empty()) {
      return usage_failure(error);
    }
    loaded_drive = &*definition;
  }
  if (!options.play.empty()) {
    try {
      played_script = load_played_script(options.play, program_drive(), options.any_drive);
      lever_player.emplace(played_script);
    } catch (const ScriptError& error) {
      return usage_failure("--play " + options.play + ": " + error.what());
    }
  }
  // Staged now, so that a path that cannot be written is told before any sound.
  std::optional<RecordFile> record;
  if (!options.record.empty()) {
    try {
      record.emplace(options.record);
    } catch (const RecordError& error) {
      MessageBoxA(nullptr, error.what(), kCaption, MB_ICONERROR);
      return kExitFailure;
    }
    lever_recorder.emplace();
  }
  int exit_code = run_program(instance);
  if (record && stream_opened) {
    try {
      const std::string script = lever_recorder->script();
      record->commit(record_drive_line(program_drive()) + "\n" + (script.empty() ? script : script + "\n"));
    } catch (const RecordError& error) {
      MessageBoxA(nullptr, error.what(), kCaption, MB_ICONERROR);
      exit_code = kExitFailure;
    }
  }
  return exit_code;
}
