#include "app/main_window_proc.hpp"

#include <bit>
#include <exception>
#include <optional>
#include <stdexcept>

#include "app/audio_stream.hpp"
#include "app/controllers.hpp"
#include "app/program_state.hpp"

namespace zarn {

namespace {

constexpr const char* kCaption = "ZARN";

// Set before the error box opens: the box's own message loop keeps
// dispatching buffer-done messages, which must not tick again.
bool tick_failed = false;

void set_meter(HWND bar, std::int32_t position) {
  SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// A move the program makes: the trackbar shows it (TBM_SETPOS sends no WM_VSCROLL back).
void set_lever(int position) {
  if (position == lever_position) return;
  lever_position = position;
  SendMessageA(notch_slider, TBM_SETPOS, TRUE, position);
}

}  // namespace

void on_buffer_done(HWAVEOUT device, WAVEHDR* header) {
  if (!is_stream_buffer(device, header)) return;
  // A controller moves the lever as the keys do; a script being played overrides both.
  set_lever(poll_controllers(lever_position));
  if (lever_player) {
    if (const auto position = lever_player->next()) {
      set_lever(*position);
    } else {
      lever_player.reset();
    }
  }
  const int notch = lever_position;
  // The record holds what was heard: the tick this buffer held has played in full.
  const std::optional<int> played = take_played_tick(header);
  if (lever_recorder && played) lever_recorder->add(*played);
  // The buffer is the program's from its buffer-done message until it is queued again.
  const BufferFrames frames(reinterpret_cast<StereoFrame*>(header->lpData), kFramesPerBuffer);
  const DriveTick tick = run_drive_tick(program_drive(), drive_state, notch, frames);
  // A device gone for good gives its headers back and takes no more: the stream would stop without a word.
  if (waveOutWrite(device, header, kHeaderSize) != MMSYSERR_NOERROR) {
    throw std::runtime_error("The audio output device stopped working.");
  }
  note_queued_tick(header, notch);
  set_meter(speed_bar, tick.meters.speed_bar);
  set_meter(ramp_bar, tick.meters.ramp_bar);
  set_meter(effort_bar, tick.meters.effort_bar);
}

bool run_failed() { return tick_failed; }

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_VSCROLL:
      // The user moved the trackbar: keys, mouse or wheel.
      if (std::bit_cast<HWND>(lParam) == notch_slider && notch_slider != nullptr) {
        lever_position = static_cast<int>(SendMessageA(notch_slider, TBM_GETPOS, 0, 0));
        return 0;
      }
      break;
    case MM_WOM_DONE:
      if (tick_failed) break;
      // An exception must not unwind through the system's message dispatch.
      try {
        on_buffer_done(std::bit_cast<HWAVEOUT>(wParam), std::bit_cast<WAVEHDR*>(lParam));
      } catch (const std::exception& failure) {
        tick_failed = true;
        MessageBoxA(window, failure.what(), kCaption, MB_ICONERROR);
        DestroyWindow(window);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace zarn
