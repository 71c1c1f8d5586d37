#pragma once

// The two common controls the program uses: their state, their messages, the
// trackbar's geometry and input, and their classic drawing.

#include <SDL.h>

#include "platform/sdl/win32_layer.hpp"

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
  bool operator==(const Trackbar&) const = default;
};

// Handle a progress-bar or trackbar message as the control does.
LRESULT progress_message(ProgressBar& bar, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT trackbar_message(Trackbar& bar, UINT message, WPARAM wparam, LPARAM lparam);

// A fifth of the range, as a page of the keyboard and of channel clicks.
int trackbar_page(const Trackbar& bar);

enum class TrackbarKey { kLineUp, kLineDown, kPageUp, kPageDown, kHome, kEnd };

// The position after a key: "up" is toward the minimum, at the top.
int trackbar_key_position(const Trackbar& bar, TrackbarKey key);

// Vertical trackbar geometry in control coordinates, for a control of the given height.
int trackbar_thumb_centre(const Trackbar& bar, int height);
SDL_Rect trackbar_thumb_rect(const Trackbar& bar, int width, int height);
int trackbar_position_at(const Trackbar& bar, int height, int y);

// Filled width of a smooth bar of the given width inside its sunken edge.
int progress_fill_width(const ProgressBar& bar, int width);
// Whether a bar of the given width looks different after a change.
bool progress_looks_different(const ProgressBar& before, const ProgressBar& after, int width);

void draw_progress(SDL_Renderer* renderer, const ProgressBar& bar, SDL_Rect area);
void draw_trackbar(SDL_Renderer* renderer, const Trackbar& bar, SDL_Rect area, bool focused);
void draw_background(SDL_Renderer* renderer, SDL_Rect area);

}  // namespace zarn::platform
