#pragma once

#include <cstdint>

#include "drive/drive_model.hpp"

namespace zarn {

// What the pictures read of one tick: the same values the trace writes.
struct PictureTick {
  std::int64_t tick;   // counted from 1
  int lever;           // -5 .. 6
  double speed;        // at the start of the tick
  DriveTick decided;   // its mode, request and meters
  double start_phase;  // the phase its buffer starts at
};

}  // namespace zarn
