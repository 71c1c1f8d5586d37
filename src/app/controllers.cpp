#include "app/controllers.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "app/program_state.hpp"
#include "drive/controller_mapping.hpp"

namespace zarn {

namespace {

constexpr UINT kIds = 16;  // winmm's joystick ids on Windows
constexpr auto kScanPeriod = std::chrono::seconds(1);

struct Controller {
  bool plugged = false;
  std::uint32_t x_min = 0;
  std::uint32_t x_max = 0;  // x_min when the device has no axis
  // Over the drive's lever, made when the controller is found.
  std::optional<ControllerMapping> mapping;
};

// The window's thread owns these.
std::array<Controller, kIds> controllers;

// Between the two threads, a bit per id: those the window's thread reads (the
// scan leaves them alone), and those the scan found answering since.
std::atomic<std::uint32_t> polled_ids{0};
std::atomic<std::uint32_t> found_ids{0};

// The scan's thread, and how it is told to stop: a plain flag under a lock.
std::thread scanner;
std::mutex scan_lock;
std::condition_variable scan_wake;
bool scan_stopping = false;

UINT id_count() {
  const UINT devices = joyGetNumDevs();
  return devices < kIds ? devices : kIds;
}

bool read(UINT id, JOYINFOEX& info) {
  info = {};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  return joyGetPosEx(id, &info) == JOYERR_NOERROR;
}

void scan() {
  std::unique_lock hold(scan_lock);
  while (!scan_stopping) {
    hold.unlock();
    const UINT ids = id_count();
    for (UINT id = 0; id < ids; ++id) {
      const std::uint32_t bit = 1u << id;
      JOYINFOEX info;
      if ((polled_ids.load() & bit) == 0 && read(id, info)) found_ids.fetch_or(bit);
    }
    hold.lock();
    scan_wake.wait_for(hold, kScanPeriod, [] { return scan_stopping; });
  }
}

}  // namespace

void start_controller_scan() {
  // The first call starts the system's joystick support, here on the window's thread.
  joyGetNumDevs();
  scan_stopping = false;
  scanner = std::thread(scan);
}

void stop_controller_scan() {
  if (!scanner.joinable()) return;
  {
    const std::scoped_lock hold(scan_lock);
    scan_stopping = true;
  }
  scan_wake.notify_one();
  scanner.join();
}

int poll_controllers(int position) {
  const std::uint32_t found = found_ids.exchange(0);
  for (UINT id = 0; id < kIds; ++id) {
    Controller& controller = controllers[id];
    const std::uint32_t bit = 1u << id;
    if (!controller.plugged && (found & bit) != 0) {
      JOYCAPSA caps{};
      if (joyGetDevCapsA(id, &caps, sizeof caps) != JOYERR_NOERROR) continue;
      controller.plugged = true;
      controller.mapping.emplace(program_drive().lever_min(), program_drive().lever_max());
      controller.x_min = caps.wXmin;
      controller.x_max = caps.wNumAxes > 0 ? caps.wXmax : caps.wXmin;
      polled_ids.fetch_or(bit);
    }
    if (!controller.plugged) continue;
    JOYINFOEX info;
    if (!read(id, info)) {
      controller.plugged = false;
      controller.mapping.reset();
      polled_ids.fetch_and(~bit);
      continue;
    }
    const ControllerReading reading{controller.x_min, controller.x_max, info.dwXpos, info.dwButtons, info.dwPOV};
    if (const auto target = controller.mapping->update(reading, position)) position = *target;
  }
  return position;
}

}  // namespace zarn
