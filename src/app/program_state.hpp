#pragma once

#include <optional>

#include "drive/drive_model.hpp"
#include "drive/lever_timeline.hpp"
#include "win32.hpp"

namespace zarn {

// The four controls, written once by WinMain before the stream opens and
// used by every tick; a control that failed to be created stays null.
inline HWND speed_bar = nullptr;
inline HWND ramp_bar = nullptr;
inline HWND effort_bar = nullptr;
inline HWND notch_slider = nullptr;

// The drive --drive loaded, set by WinMain before the stream opens; null for the built-in.
inline const DriveDefinition* loaded_drive = nullptr;
inline const DriveDefinition& program_drive() { return loaded_drive != nullptr ? *loaded_drive : builtin_drive(); }

// The simulation, touched only by the ticks on the window's thread.
inline DriveState drive_state;

// The lever every tick reads, on the window's thread: the user's moves of the
// trackbar (WM_VSCROLL), a controller's and a played script's set it; the
// trackbar shows it. Neutral at the start.
inline int lever_position = 0;

// With --record, every tick's lever position; with --play, the script the
// lever follows until it ends. Set by WinMain before the stream opens.
inline std::optional<LeverRecorder> lever_recorder;
inline LeverScript played_script;
inline std::optional<LeverPlayer> lever_player;

}  // namespace zarn
