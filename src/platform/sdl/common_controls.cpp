/*
 * Keeps the state of a progress bar and a vertical trackbar as plain values, changes it through
 * messages and input, and draws it with SDL. Range messages keep minimum <= maximum and pull the
 * position inside, which the later clamps and divisions rely on. Keys, wheel, presses and drags
 * all end in one clamped move that reports whether anything changed. A drag runs from a press on
 * the thumb through motion to release, joined by the stored grab offset. Input and drawing share
 * the same geometry, so the thumb is hit where it is painted.
 */
#include "sdl/common_controls.hpp"

#include <algorithm>
#include <cstdint>

namespace zarn::platform {

namespace {

// Vertical trackbar layout, in pixels.
constexpr int kThumbLength = 11;     // along the channel
constexpr int kThumbWidth = 21;      // across it
// More than half the thumb's length, so at either extreme three pixels stay free beyond the thumb.
constexpr int kTravelMargin = 8;     // from either end of the control to the thumb's extreme centre
constexpr int kChannelWidth = 4;
constexpr int kTickLength = 4;
constexpr int kTickGap = 3;          // between the thumb and the tick marks

struct Colour {
  Uint8 r, g, b;
};

// The classic system colours.
constexpr Colour kButtonFace{212, 208, 200};
constexpr Colour kButtonHighlight{255, 255, 255};
constexpr Colour kButtonShadow{128, 128, 128};
constexpr Colour kDarkShadow{64, 64, 64};
constexpr Colour kSelection{10, 36, 106};
constexpr Colour kText{0, 0, 0};

void set_colour(SDL_Renderer* renderer, Colour colour) {
  SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, SDL_ALPHA_OPAQUE);
}

void fill(SDL_Renderer* renderer, SDL_Rect area, Colour colour) {
  set_colour(renderer, colour);
  SDL_RenderFillRect(renderer, &area);
}

void line(SDL_Renderer* renderer, int x1, int y1, int x2, int y2, Colour colour) {
  set_colour(renderer, colour);
  SDL_RenderDrawLine(renderer, x1, y1, x2, y2);
}

// A one-pixel edge: light from the top left, or sunken when light comes from the bottom right.
void edge(SDL_Renderer* renderer, SDL_Rect area, Colour top_left, Colour bottom_right) {
  const int right = area.x + area.w - 1;
  const int bottom = area.y + area.h - 1;
  // The light lines stop one pixel short, leaving the top right and bottom left corners to the
  // bottom_right colour.
  line(renderer, area.x, area.y, right - 1, area.y, top_left);
  line(renderer, area.x, area.y, area.x, bottom - 1, top_left);
  line(renderer, area.x, bottom, right, bottom, bottom_right);
  line(renderer, right, area.y, right, bottom, bottom_right);
}

SDL_Rect inset(SDL_Rect area, int by) { return {area.x + by, area.y + by, area.w - 2 * by, area.h - 2 * by}; }

// Pixel steps between the thumb's extreme centres: a height of 117 gives 100, for centres 8 to
// 108. At least 1, because trackbar_motion divides by it.
int span_of(int height) { return std::max(1, height - 1 - 2 * kTravelMargin); }

int range_of(const Trackbar& bar) { return bar.maximum - bar.minimum; }

// Reads the low 16 bits as signed, so 0xFFFF becomes -1 and a trackbar range may be negative.
int signed_word(DWORD_PTR value) { return static_cast<std::int16_t>(value & 0xFFFF); }

// A fifth of the range, as a page of the keyboard and of channel clicks.
int trackbar_page(const Trackbar& bar) { return std::max(1, range_of(bar) / 5); }

// The position is limited before it is compared, so a step beyond either end counts as no change.
bool move_to(Trackbar& bar, int position) {
  const int limited = std::clamp(position, bar.minimum, bar.maximum);
  if (limited == bar.position) return false;
  bar.position = limited;
  return true;
}

}  // namespace

LRESULT progress_message(ProgressBar& bar, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case PBM_SETRANGE: {
      // Packed before the fields are overwritten, since the message answers with the old range.
      const LRESULT previous = MAKELPARAM(bar.minimum, bar.maximum);
      bar.minimum = LOWORD(static_cast<DWORD_PTR>(lparam));
      // Both limits are unsigned words here, unlike the trackbar's. A maximum below the minimum is
      // raised to it, as std::clamp needs ordered bounds.
      bar.maximum = std::max<int>(bar.minimum, HIWORD(static_cast<DWORD_PTR>(lparam)));
      bar.position = std::clamp(bar.position, bar.minimum, bar.maximum);
      return previous;
    }
    case PBM_SETPOS: {
      const LRESULT previous = bar.position;
      // wParam carries a signed int.
      bar.position = std::clamp(static_cast<int>(static_cast<std::int32_t>(wparam)), bar.minimum, bar.maximum);
      return previous;
    }
    default:
      return 0;
  }
}

bool progress_looks_different(const ProgressBar& before, const ProgressBar& after, int width) {
  // 318 pixels against 13000 positions: most updates change nothing on screen.
  return progress_fill_width(before, width) != progress_fill_width(after, width);
}

LRESULT trackbar_message(Trackbar& bar, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case TBM_GETPOS:
      return bar.position;
    case TBM_SETRANGE:
      bar.minimum = signed_word(static_cast<DWORD_PTR>(lparam));
      bar.maximum = std::max(bar.minimum, signed_word(static_cast<DWORD_PTR>(lparam) >> 16));
      bar.position = std::clamp(bar.position, bar.minimum, bar.maximum);
      return 0;
    case TBM_SETPOS:
      // The redraw flag in wparam is ignored: a change is always painted.
      bar.position = std::clamp(static_cast<int>(lparam), bar.minimum, bar.maximum);
      return 0;
    case TBM_SETTICFREQ:
      // Never below 1: draw_trackbar takes a remainder by it.
      bar.tick_frequency = std::max(1, static_cast<int>(wparam));
      return 0;
    default:
      return 0;
  }
}

bool trackbar_key(Trackbar& bar, SDL_Keycode key) {
  switch (key) {
    case SDLK_UP:
    case SDLK_LEFT: return move_to(bar, bar.position - 1);
    case SDLK_DOWN:
    case SDLK_RIGHT: return move_to(bar, bar.position + 1);
    case SDLK_PAGEUP: return move_to(bar, bar.position - trackbar_page(bar));
    case SDLK_PAGEDOWN: return move_to(bar, bar.position + trackbar_page(bar));
    case SDLK_HOME: return move_to(bar, bar.minimum);
    case SDLK_END: return move_to(bar, bar.maximum);
    default: return false;
  }
}

bool trackbar_press(Trackbar& bar, int width, int height, int x, int y) {
  const SDL_Rect thumb = trackbar_thumb_rect(bar, width, height);
  const SDL_Point point{x, y};
  const int centre = trackbar_thumb_centre(bar, height);
  if (SDL_PointInRect(&point, &thumb)) {
    // Remembering where the thumb was taken keeps it from jumping its centre to the pointer.
    // Nothing has moved yet, hence false.
    bar.grab = y - centre;
    return false;
  }
  // With a range of 0 to 100 at position 50, a press above the centre gives 30, one below it 70.
  // Only y decides, even for a press to the side of the thumb.
  return move_to(bar, bar.position + (y < centre ? -trackbar_page(bar) : trackbar_page(bar)));
}

bool trackbar_motion(Trackbar& bar, int height, int y) {
  // Tests whether a grab exists, not its value: 0 is a valid hold, at the exact centre.
  if (!bar.grab) return false;
  const int span = span_of(height);
  const int offset = std::clamp(y - *bar.grab - kTravelMargin, 0, span);
  // Adding half the span rounds to the nearest position. With height 117, range 0 to 10, a grab of
  // 2 and y = 62, the offset is 52 and (520 + 50) / 100 gives 5.
  return move_to(bar, bar.minimum + (offset * range_of(bar) + span / 2) / span);
}

void trackbar_release(Trackbar& bar) { bar.grab.reset(); }

// Positive notches go up, toward the minimum, so they are subtracted.
bool trackbar_wheel(Trackbar& bar, int notches) { return move_to(bar, bar.position - notches); }

int trackbar_thumb_centre(const Trackbar& bar, int height) {
  const int range = range_of(bar);
  // An empty range has no proportion to divide by; the thumb rests at the top.
  if (range == 0) return kTravelMargin;
  // The inverse of trackbar_motion, also rounded to nearest: position 5 of 0 to 10 at height 117
  // gives 8 + 50 = 58.
  return kTravelMargin + ((bar.position - bar.minimum) * span_of(height) + range / 2) / range;
}

SDL_Rect trackbar_thumb_rect(const Trackbar& bar, int width, int height) {
  return {(width - kThumbWidth) / 2, trackbar_thumb_centre(bar, height) - kThumbLength / 2, kThumbWidth, kThumbLength};
}

int progress_fill_width(const ProgressBar& bar, int width) {
  const int inner = std::max(0, width - 2);
  const int range = bar.maximum - bar.minimum;
  if (range == 0) return 0;
  // Widened before multiplying so that large ranges cannot overflow an int. Rounds down, so the
  // bar is full only at the maximum: at width 320 and range 0 to 13000, position 40 still gives 0
  // pixels and 41 gives 1.
  return static_cast<int>(static_cast<long long>(bar.position - bar.minimum) * inner / range);
}

void draw_background(SDL_Renderer* renderer, SDL_Rect area) { fill(renderer, area, kButtonFace); }

void draw_progress(SDL_Renderer* renderer, const ProgressBar& bar, SDL_Rect area) {
  fill(renderer, area, kButtonFace);
  edge(renderer, area, kButtonShadow, kButtonHighlight);
  const SDL_Rect inner = inset(area, 1);
  // Takes the outer width, because progress_fill_width subtracts the edge itself.
  fill(renderer, {inner.x, inner.y, progress_fill_width(bar, area.w), inner.h}, kSelection);
}

// Paints from back to front: the thumb must follow the channel it covers, and the focus dots come
// last.
void draw_trackbar(SDL_Renderer* renderer, const Trackbar& bar, SDL_Rect area, bool focused) {
  fill(renderer, area, kButtonFace);
  const int centre_x = area.x + area.w / 2;

  // The channel: a sunken groove along the thumb's travel.
  const SDL_Rect channel{centre_x - kChannelWidth / 2, area.y + kTravelMargin - 2, kChannelWidth,
                         span_of(area.h) + 5};
  // The groove runs two pixels past the thumb's extreme centres, from 6 to 110 at a height of 117.
  fill(renderer, channel, kButtonHighlight);
  edge(renderer, channel, kButtonShadow, kButtonHighlight);
  edge(renderer, inset(channel, 1), kDarkShadow, kButtonFace);

  // A tick mark on either side for every tick_frequency positions, the two ends always.
  const int left_tick = centre_x - kThumbWidth / 2 - kTickGap - kTickLength;
  const int right_tick = centre_x + kThumbWidth / 2 + kTickGap + 1;
  for (int position = bar.minimum; position <= bar.maximum; ++position) {
    // Marks count from the minimum, not from zero: a frequency of 3 over 0 to 10 marks 0, 3, 6, 9
    // and the end, 10.
    if ((position - bar.minimum) % bar.tick_frequency != 0 && position != bar.maximum) continue;
    // A copy moved to each mark goes through the thumb's own rounding, so the thumb's centre lines
    // up with the marks.
    Trackbar at = bar;
    at.position = position;
    const int y = area.y + trackbar_thumb_centre(at, area.h);
    line(renderer, left_tick, y, left_tick + kTickLength - 1, y, kText);
    line(renderer, right_tick, y, right_tick + kTickLength - 1, y, kText);
  }

  // The thumb, raised.
  SDL_Rect thumb = trackbar_thumb_rect(bar, area.w, area.h);
  // The geometry is in control coordinates; drawing needs the control's origin added.
  thumb.x += area.x;
  thumb.y += area.y;
  fill(renderer, thumb, kButtonFace);
  edge(renderer, thumb, kButtonHighlight, kDarkShadow);
  edge(renderer, inset(thumb, 1), kButtonFace, kButtonShadow);

  if (focused) {
    // The dotted focus rectangle around the control.
    set_colour(renderer, kText);
    for (int x = area.x; x < area.x + area.w; x += 2) {
      SDL_RenderDrawPoint(renderer, x, area.y);
      SDL_RenderDrawPoint(renderer, x, area.y + area.h - 1);
    }
    for (int y = area.y; y < area.y + area.h; y += 2) {
      SDL_RenderDrawPoint(renderer, area.x, y);
      SDL_RenderDrawPoint(renderer, area.x + area.w - 1, y);
    }
  }
}

}  // namespace zarn::platform
