#include "app/controllers.hpp"

#include <array>

#include "app/controller_mapping.hpp"

namespace zarn {

namespace {

constexpr UINT kIds = 16;  // winmm's joystick ids on Windows
// Ids with no device are tried once a second: on Windows a read of an empty id
// can take milliseconds, too long for every tick.
constexpr int kScanTicks = 20;

struct Controller {
  bool plugged = false;
  std::uint32_t x_min = 0;
  std::uint32_t x_max = 0;  // x_min when the device has no axis
  ControllerMapping mapping;
};

std::array<Controller, kIds> controllers;
int ticks_to_scan = 0;

}  // namespace

void poll_controllers(HWND lever) {
  const bool scan = ticks_to_scan == 0;
  ticks_to_scan = scan ? kScanTicks - 1 : ticks_to_scan - 1;
  const UINT devices = joyGetNumDevs();
  const UINT ids = devices < kIds ? devices : kIds;
  for (UINT id = 0; id < ids; ++id) {
    Controller& controller = controllers[id];
    if (!controller.plugged && !scan) continue;
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    if (joyGetPosEx(id, &info) != JOYERR_NOERROR) {
      controller.plugged = false;
      controller.mapping.forget();
      continue;
    }
    if (!controller.plugged) {
      JOYCAPSA caps{};
      if (joyGetDevCapsA(id, &caps, sizeof caps) != JOYERR_NOERROR) continue;
      controller.plugged = true;
      controller.x_min = caps.wXmin;
      controller.x_max = caps.wNumAxes > 0 ? caps.wXmax : caps.wXmin;
    }
    const ControllerReading reading{controller.x_min, controller.x_max, info.dwXpos, info.dwButtons, info.dwPOV};
    const auto position = static_cast<int>(SendMessageA(lever, TBM_GETPOS, 0, 0));
    if (const auto target = controller.mapping.update(reading, position)) {
      SendMessageA(lever, TBM_SETPOS, TRUE, *target);
    }
  }
}

}  // namespace zarn
