// winmm's joystick calls over SDL's joystick and game-controller API. Sixteen
// ids, as on Windows; a device SDL finds takes the first free id and keeps it
// until it is unplugged. A game controller reads as Windows shows one: X and
// Y the left stick, Z the triggers, R and U the right stick, buttons 1 to 10
// A, B, X, Y, left and right shoulder, back, start, the two stick presses, the
// D-pad as the point of view. Any other joystick gives its axes, buttons and
// first hat in SDL's order.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#include "sdl/layer_internal.hpp"
#include "sdl/layer_probe.hpp"

namespace zarn::platform {

namespace {

constexpr UINT kJoystickIds = 16;  // what joyGetNumDevs answers on Windows
constexpr int kAxisOffset = 32768;  // SDL's -32768 .. 32767 to winmm's 0 .. 65535
constexpr UINT kAxisMax = 65535;
constexpr UINT kMaxAxes = 6;        // X, Y, Z, R, U, V
constexpr UINT kMaxButtons = 32;    // the bits of dwButtons
constexpr UINT kPeriodMin = 10;     // ms; what a capture could be polled at, reported only
constexpr UINT kPeriodMax = 1000;

// The gamepad's buttons in winmm's order, 1 to 10.
constexpr std::array<SDL_GameControllerButton, 10> kControllerButtons{
    SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK};

struct Slot {
  SDL_Joystick* joystick = nullptr;
  SDL_GameController* controller = nullptr;  // also set for a device SDL knows as a gamepad
};

// Any thread may call: the slots and SDL's joystick calls are taken under this lock.
std::mutex joystick_lock;
std::array<Slot, kJoystickIds> slots;
void (*poll_hook)() = nullptr;

bool starts_joysticks() {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
    // Read whichever window has the focus, as winmm does.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!start_sdl(SDL_INIT_GAMECONTROLLER)) return false;
    // Polled, not queued: nothing waits in the event queue for the message loop.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
  }
  return true;
}

void close(Slot& slot) {
  if (slot.controller != nullptr) {
    SDL_GameControllerClose(slot.controller);
  } else {
    SDL_JoystickClose(slot.joystick);
  }
  slot = {};
}

// Reads the devices, gives up the ids of those unplugged and gives new ones the free ids.
bool refresh() {
  if (!starts_joysticks()) return false;
  if (poll_hook != nullptr) poll_hook();
  SDL_JoystickUpdate();
  for (Slot& slot : slots) {
    if (slot.joystick != nullptr && !SDL_JoystickGetAttached(slot.joystick)) close(slot);
  }
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    const bool known = std::ranges::any_of(slots, [instance](const Slot& slot) {
      return slot.joystick != nullptr && SDL_JoystickInstanceID(slot.joystick) == instance;
    });
    const auto free = std::ranges::find(slots, nullptr, &Slot::joystick);
    if (known || free == slots.end()) continue;
    if (SDL_IsGameController(index)) {
      free->controller = SDL_GameControllerOpen(index);
      free->joystick = SDL_GameControllerGetJoystick(free->controller);
    } else {
      free->joystick = SDL_JoystickOpen(index);
    }
  }
  return true;
}

const Slot* plugged(UINT id) {
  if (id >= kJoystickIds || !refresh()) return nullptr;
  return slots[id].joystick == nullptr ? nullptr : &slots[id];
}

DWORD axis(const Slot& slot, int index) {
  return static_cast<DWORD>(SDL_JoystickGetAxis(slot.joystick, index) + kAxisOffset);
}

DWORD controller_axis(const Slot& slot, SDL_GameControllerAxis index) {
  return static_cast<DWORD>(SDL_GameControllerGetAxis(slot.controller, index) + kAxisOffset);
}

// Hundredths of a degree clockwise from up, for SDL's hat bits.
DWORD pov_of(bool up, bool right, bool down, bool left) {
  const int x = (right ? 1 : 0) - (left ? 1 : 0);
  const int y = (up ? 1 : 0) - (down ? 1 : 0);
  if (x == 0 && y == 0) return JOY_POVCENTERED;
  constexpr DWORD kDirections[3][3] = {{22500, 18000, 13500}, {27000, 0, 9000}, {31500, 0, 4500}};
  return kDirections[y + 1][x + 1];
}

UINT axis_count(const Slot& slot) {
  return slot.controller != nullptr ? 5 : std::min<UINT>(kMaxAxes, std::max(0, SDL_JoystickNumAxes(slot.joystick)));
}

UINT button_count(const Slot& slot) {
  return slot.controller != nullptr ? static_cast<UINT>(kControllerButtons.size())
                                    : std::min<UINT>(kMaxButtons, std::max(0, SDL_JoystickNumButtons(slot.joystick)));
}

bool has_pov(const Slot& slot) { return slot.controller != nullptr || SDL_JoystickNumHats(slot.joystick) > 0; }

}  // namespace

void set_joystick_poll_hook(void (*hook)()) {
  const std::scoped_lock hold(joystick_lock);
  poll_hook = hook;
}

}  // namespace zarn::platform

UINT joyGetNumDevs() {
  const std::scoped_lock hold(zarn::platform::joystick_lock);
  zarn::platform::refresh();
  return zarn::platform::kJoystickIds;
}

MMRESULT joyGetDevCapsA(UINT_PTR id, JOYCAPSA* caps, UINT size) {
  using namespace zarn::platform;
  if (caps == nullptr || size < sizeof(JOYCAPSA)) return MMSYSERR_INVALPARAM;
  const std::scoped_lock hold(joystick_lock);
  if (id >= kJoystickIds) return JOYERR_PARMS;
  const Slot* slot = plugged(static_cast<UINT>(id));
  if (slot == nullptr) return JOYERR_PARMS;
  *caps = {};
  caps->wMid = SDL_JoystickGetVendor(slot->joystick);
  caps->wPid = SDL_JoystickGetProduct(slot->joystick);
  const char* name = SDL_JoystickName(slot->joystick);
  std::strncpy(caps->szPname, name == nullptr ? "" : name, MAXPNAMELEN - 1);
  for (UINT* maximum : {&caps->wXmax, &caps->wYmax, &caps->wZmax, &caps->wRmax, &caps->wUmax, &caps->wVmax}) {
    *maximum = kAxisMax;
  }
  caps->wNumButtons = button_count(*slot);
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  caps->wNumAxes = axis_count(*slot);
  constexpr std::array<UINT, kMaxAxes> kAxisCaps{0, 0, JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
  for (UINT index = 2; index < caps->wNumAxes; ++index) caps->wCaps |= kAxisCaps[index];
  if (has_pov(*slot)) caps->wCaps |= JOYCAPS_HASPOV | JOYCAPS_POV4DIR;
  caps->wMaxAxes = kMaxAxes;
  caps->wMaxButtons = kMaxButtons;
  return JOYERR_NOERROR;
}

MMRESULT joyGetPosEx(UINT id, JOYINFOEX* info) {
  using namespace zarn::platform;
  if (info == nullptr || info->dwSize < sizeof(JOYINFOEX)) return MMSYSERR_INVALPARAM;
  const std::scoped_lock hold(joystick_lock);
  if (id >= kJoystickIds) return JOYERR_PARMS;
  const Slot* slot = plugged(id);
  if (slot == nullptr) return JOYERR_UNPLUGGED;
  const DWORD flags = info->dwFlags;
  *info = {};
  info->dwSize = sizeof(JOYINFOEX);
  info->dwFlags = flags;
  std::array<DWORD*, kMaxAxes> axes{&info->dwXpos, &info->dwYpos, &info->dwZpos,
                                    &info->dwRpos, &info->dwUpos, &info->dwVpos};
  if (slot->controller != nullptr) {
    info->dwXpos = controller_axis(*slot, SDL_CONTROLLER_AXIS_LEFTX);
    info->dwYpos = controller_axis(*slot, SDL_CONTROLLER_AXIS_LEFTY);
    // Both triggers on one axis: the left one pulls it up, the right one down.
    const int triggers = SDL_GameControllerGetAxis(slot->controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT) -
                         SDL_GameControllerGetAxis(slot->controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    info->dwZpos = static_cast<DWORD>(kAxisOffset + triggers / 2);
    info->dwRpos = controller_axis(*slot, SDL_CONTROLLER_AXIS_RIGHTY);
    info->dwUpos = controller_axis(*slot, SDL_CONTROLLER_AXIS_RIGHTX);
    info->dwVpos = kAxisOffset;
    for (std::size_t index = 0; index < kControllerButtons.size(); ++index) {
      if (SDL_GameControllerGetButton(slot->controller, kControllerButtons[index]) != 0) info->dwButtons |= 1u << index;
    }
    const auto held = [slot](SDL_GameControllerButton button) {
      return SDL_GameControllerGetButton(slot->controller, button) != 0;
    };
    info->dwPOV = pov_of(held(SDL_CONTROLLER_BUTTON_DPAD_UP), held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                         held(SDL_CONTROLLER_BUTTON_DPAD_DOWN), held(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
  } else {
    const UINT count = axis_count(*slot);
    for (UINT index = 0; index < kMaxAxes; ++index) {
      *axes[index] = index < count ? axis(*slot, static_cast<int>(index)) : kAxisOffset;
    }
    for (UINT index = 0; index < button_count(*slot); ++index) {
      if (SDL_JoystickGetButton(slot->joystick, static_cast<int>(index)) != 0) info->dwButtons |= 1u << index;
    }
    const Uint8 hat = SDL_JoystickNumHats(slot->joystick) > 0 ? SDL_JoystickGetHat(slot->joystick, 0) : SDL_HAT_CENTERED;
    info->dwPOV = pov_of((hat & SDL_HAT_UP) != 0, (hat & SDL_HAT_RIGHT) != 0, (hat & SDL_HAT_DOWN) != 0,
                         (hat & SDL_HAT_LEFT) != 0);
  }
  info->dwButtonNumber = static_cast<DWORD>(std::popcount(info->dwButtons));
  return JOYERR_NOERROR;
}
