#pragma once

// The two common controls the program uses, the progress bar and the
// trackbar: their state, their messages, the trackbar's own input (keys,
// pointer, wheel) and geometry, and their classic drawing.

#include <SDL.h>

#include <optional>

#include "sdl/win32_layer.hpp"

namespace zarn::platform {

struct ProgressBar {
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  bool operator==(const ProgressBar&) const = default;
};

struct Trackbar {
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  int tick_frequency = 1;  // positions between tick marks
  std::optional<int> grab;  // while the thumb is dragged: pixels from its centre to where it was taken
  bool operator==(const Trackbar&) const = default;
};

// Handle a progress-bar or trackbar message as the control does.
LRESULT progress_message(ProgressBar& bar, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT trackbar_message(Trackbar& bar, UINT message, WPARAM wparam, LPARAM lparam);

// The trackbar's input, in control coordinates for a control of the given
// size; each returns whether the position changed. "Up" is toward the
// minimum, at the top.
// The arrow keys a line, Page Up and Down a page, Home and End to either end; other keys nothing.
bool trackbar_key(Trackbar& bar, SDL_Keycode key);
// A left press: on the thumb it takes hold of it, beside it the thumb moves a page toward the press.
bool trackbar_press(Trackbar& bar, int width, int height, int x, int y);
// Pointer motion: a thumb held follows it.
bool trackbar_motion(Trackbar& bar, int height, int y);
void trackbar_release(Trackbar& bar);
// Wheel notches, positive away from the user: a line up each.
bool trackbar_wheel(Trackbar& bar, int notches);

// Vertical trackbar geometry in control coordinates, for a control of the given height.
int trackbar_thumb_centre(const Trackbar& bar, int height);
SDL_Rect trackbar_thumb_rect(const Trackbar& bar, int width, int height);

// Filled width of a smooth bar of the given width inside its sunken edge.
int progress_fill_width(const ProgressBar& bar, int width);
// Whether a bar of the given width looks different after a change.
bool progress_looks_different(const ProgressBar& before, const ProgressBar& after, int width);

void draw_progress(SDL_Renderer* renderer, const ProgressBar& bar, SDL_Rect area);
void draw_trackbar(SDL_Renderer* renderer, const Trackbar& bar, SDL_Rect area, bool focused);
void draw_background(SDL_Renderer* renderer, SDL_Rect area);

}  // namespace zarn::platform
