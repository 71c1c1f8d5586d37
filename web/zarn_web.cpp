/* The WebAssembly module's own part: the C interface of include/zarn/zarn.h,
 * exported as it is, and its meters' full scales, which are macros there.
 * core.js reads zarn_tick_info and writes zarn_controller_reading in the
 * module's memory at fixed offsets; these checks keep them true. */
#include <cstddef>

#include "zarn/zarn.h"

/* A meter's full scale in bar positions: 0 speed, 1 ramp, 2 effort; 0 for no such meter. */
extern "C" int zarn_web_meter_full_scale(int meter) {
  switch (meter) {
    case 0:
      return ZARN_SPEED_BAR_MAX;
    case 1:
      return ZARN_RAMP_BAR_MAX;
    case 2:
      return ZARN_EFFORT_BAR_MAX;
    default:
      return 0;
  }
}

static_assert(sizeof(zarn_tick_info) == 88, "core.js INFO.size");
static_assert(offsetof(zarn_tick_info, tick) == 0, "core.js INFO.tick");
static_assert(offsetof(zarn_tick_info, lever) == 8, "core.js INFO.lever");
static_assert(offsetof(zarn_tick_info, mode) == 12, "core.js INFO.mode");
static_assert(offsetof(zarn_tick_info, segments) == 16, "core.js INFO.segments");
static_assert(offsetof(zarn_tick_info, speed_bar) == 20, "core.js INFO.speedBar");
static_assert(offsetof(zarn_tick_info, ramp_bar) == 24, "core.js INFO.rampBar");
static_assert(offsetof(zarn_tick_info, effort_bar) == 28, "core.js INFO.effortBar");
static_assert(offsetof(zarn_tick_info, speed) == 32, "core.js INFO.speed");
static_assert(offsetof(zarn_tick_info, next_speed) == 40, "core.js INFO.nextSpeed");
static_assert(offsetof(zarn_tick_info, fundamental_hz) == 48, "core.js INFO.fundamentalHz");
static_assert(offsetof(zarn_tick_info, modulation) == 56, "core.js INFO.modulation");
static_assert(offsetof(zarn_tick_info, gain) == 64, "core.js INFO.gain");
static_assert(offsetof(zarn_tick_info, phase) == 72, "core.js INFO.phase");
static_assert(offsetof(zarn_tick_info, carrier_hz) == 80, "core.js INFO.carrierHz");
static_assert(sizeof(zarn_controller_reading) == 20, "core.js READING.size");
static_assert(offsetof(zarn_controller_reading, x) == 0, "core.js READING.x");
static_assert(offsetof(zarn_controller_reading, x_min) == 4, "core.js READING.xMin");
static_assert(offsetof(zarn_controller_reading, x_max) == 8, "core.js READING.xMax");
static_assert(offsetof(zarn_controller_reading, buttons) == 12, "core.js READING.buttons");
static_assert(offsetof(zarn_controller_reading, pov) == 16, "core.js READING.pov");
static_assert(ZARN_POV_CENTRED == 0xFFFF, "core.js POV_CENTRED");
static_assert(ZARN_SAMPLE_RATE == 44100 && ZARN_FRAMES_PER_TICK == 2205 && ZARN_CHANNELS == 2, "core.js constants");
static_assert(ZARN_LEVER_MIN == -5 && ZARN_LEVER_MAX == 6 && ZARN_ERROR_SCRIPT == -4, "core.js constants");
