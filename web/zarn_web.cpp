/* The WebAssembly module's own part: nothing but the C interface of
 * include/zarn/zarn.h, exported as it is. core.js reads zarn_tick_info from
 * the module's memory at fixed offsets; these checks keep them true. */
#include <cstddef>

#include "zarn/zarn.h"

static_assert(sizeof(zarn_tick_info) == 80, "core.js INFO.size");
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
static_assert(ZARN_SAMPLE_RATE == 44100 && ZARN_FRAMES_PER_TICK == 2205 && ZARN_CHANNELS == 2, "core.js constants");
static_assert(ZARN_LEVER_MIN == -5 && ZARN_LEVER_MAX == 6 && ZARN_ERROR_SCRIPT == -4, "core.js constants");
