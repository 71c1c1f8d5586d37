// The layer's winmm joystick calls over SDL virtual joysticks: ids, caps,
// readings in winmm's layout, unplugging and plugging back.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "sdl/layer_probe.hpp"
#include "win32.hpp"

namespace {

// Sets dwSize and asks for every field before the call. A wrong return code is recorded with
// EXPECT, so the caller still gets the structure and goes on; it starts zeroed.
JOYINFOEX read(UINT id, MMRESULT expected = JOYERR_NOERROR) {
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  EXPECT_EQ(joyGetPosEx(id, &info), expected) << "id " << id;
  return info;
}

// SDL's virtual setters take an opened joystick, not a device index. The caller has to put the
// handle in opened, or TearDown will not close it.
SDL_Joystick* open_virtual(int device_index) {
  SDL_Joystick* joystick = SDL_JoystickOpen(device_index);
  EXPECT_NE(joystick, nullptr) << SDL_GetError();
  return joystick;
}

class JoystickLayer : public testing::Test {
 protected:
  // Sixteen ids, 0 to 15, whatever is plugged in. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override { ASSERT_EQ(joyGetNumDevs(), 16u); }
  void TearDown() override {
    // Handles are closed before their devices are detached. Index 0 is detached each time because
    // SDL moves the remaining devices down.
    for (SDL_Joystick* each : opened) SDL_JoystickClose(each);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    joyGetNumDevs();
  }
  std::vector<SDL_Joystick*> opened;
};

// Id 15 is the last one in range and 16 the first outside it, so the same empty state must give
// two different codes.
TEST_F(JoystickLayer, NoDeviceIsUnpluggedAndBadArgumentsAreRefused) {
  read(0, JOYERR_UNPLUGGED);
  read(15, JOYERR_UNPLUGGED);
  read(16, JOYERR_PARMS);
  EXPECT_EQ(joyGetPosEx(0, nullptr), MMSYSERR_INVALPARAM);
  JOYCAPSA caps{};
  EXPECT_EQ(joyGetDevCapsA(0, &caps, sizeof caps), JOYERR_PARMS);
  // One byte short: the size is refused with its own code even though no device has this id.
  EXPECT_EQ(joyGetDevCapsA(0, &caps, sizeof caps - 1), MMSYSERR_INVALPARAM);
}

TEST_F(JoystickLayer, AOneAxisControllerReadsAsItsAxisButtonsAndHat) {
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_THROTTLE, 1, 4, 1);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* lever = open_virtual(index);
  opened.push_back(lever);
  JOYCAPSA caps{};
  ASSERT_EQ(joyGetDevCapsA(0, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wXmin, 0u);
  EXPECT_EQ(caps.wXmax, 65535u);
  EXPECT_EQ(caps.wNumAxes, 1u);
  EXPECT_EQ(caps.wNumButtons, 4u);
  EXPECT_EQ(caps.wCaps, JOYCAPS_HASPOV | JOYCAPS_POV4DIR);

  // The axis is shifted by 32768 into winmm's unsigned range, so -32768 gives 0 and -1 gives
  // 32767. The hat becomes hundredths of a degree clockwise from up: right and down is 135
  // degrees, 13500. Up is 0, which is why a centred hat needs a value of its own.
  struct Case {
    Sint16 axis;
    Uint8 button, hat;
    DWORD x, buttons, pov;
  };
  const Case cases[] = {
      {-32768, 0, SDL_HAT_CENTERED, 0, 0, JOY_POVCENTERED},
      {32767, 1, SDL_HAT_UP, 65535, 0b0100, 0},
      {0, 0, SDL_HAT_RIGHTDOWN, 32768, 0, 13500},
      {-1, 0, SDL_HAT_LEFT, 32767, 0, 27000},
  };
  // All cases share one device, so each pass sets the axis, every button and the hat; otherwise a
  // value from the case before would remain.
  for (const Case& c : cases) {
    SDL_JoystickSetVirtualAxis(lever, 0, c.axis);
    for (int button = 0; button < 4; ++button) SDL_JoystickSetVirtualButton(lever, button, button == 2 ? c.button : 0);
    SDL_JoystickSetVirtualHat(lever, 0, c.hat);
    const JOYINFOEX info = read(0);
    EXPECT_EQ(info.dwXpos, c.x) << c.axis;
    EXPECT_EQ(info.dwButtons, c.buttons) << c.axis;
    // Counts the buttons held rather than naming one: with only button 2 down the mask is 4 and
    // this is 1.
    EXPECT_EQ(info.dwButtonNumber, c.buttons == 0 ? 0u : 1u) << c.axis;
    EXPECT_EQ(info.dwPOV, c.pov) << c.axis;
  }
}

TEST_F(JoystickLayer, AGamepadReadsInWinmmsLayout) {
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                              SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  // The layout below is that of a device SDL takes for a game controller, so the test stops here
  // if it does not.
  ASSERT_TRUE(SDL_IsGameController(index));
  SDL_Joystick* pad = open_virtual(index);
  opened.push_back(pad);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
  // SDL has the direction pad as buttons, but this one must show up only as the hat angle 18000:
  // the mask expected below has just bits 0 and 4.
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
  const JOYINFOEX info = read(0);
  EXPECT_EQ(info.dwXpos, 0u);
  EXPECT_EQ(info.dwUpos, 65535u);
  // The left stick's vertical axis was not moved, so it reads as the middle, 0 + 32768.
  EXPECT_EQ(info.dwYpos, 32768u);
  EXPECT_EQ(info.dwButtons, 0b10001u);  // A is button 1, the left shoulder button 5
  EXPECT_EQ(info.dwPOV, 18000u);
  JOYCAPSA caps{};
  ASSERT_EQ(joyGetDevCapsA(0, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wNumButtons, 10u);
  EXPECT_EQ(caps.wNumAxes, 5u);
}

// The devices have 1, 2 and 3 buttons, so the button count in the caps tells which of them holds
// an id.
TEST_F(JoystickLayer, AnUnpluggedDeviceFreesItsIdAndComesBackOnAFreeOne) {
  const int first = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_THROTTLE, 1, 1, 0);
  const int second = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_THROTTLE, 1, 2, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  read(0);
  read(1);
  JOYCAPSA caps{};
  ASSERT_EQ(joyGetDevCapsA(1, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wNumButtons, 2u);
  // Takes a device index, and first is still right because nothing has been detached since.
  // Afterwards SDL's index for the second device moves down, while its winmm id must stay 1.
  ASSERT_EQ(SDL_JoystickDetachVirtual(first), 0);
  read(0, JOYERR_UNPLUGGED);
  read(1);  // the other keeps its id
  // Ids 2 to 15 are free too, but the new device must take 0, the lowest.
  ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_THROTTLE, 1, 3, 0), 0);
  read(0);
  ASSERT_EQ(joyGetDevCapsA(0, &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_EQ(caps.wNumButtons, 3u);
}

}  // namespace
