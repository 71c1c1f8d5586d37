#pragma once

// Owning handles over the C library's destroy calls, for the tests of zarn.h.
#include <zarn/zarn.h>

#include <memory>

namespace zarn::test {

template <auto destroy>
struct Destroy {
  template <typename T>
  void operator()(T* handle) const { destroy(handle); }
};
using Drive = std::unique_ptr<zarn_drive, Destroy<zarn_drive_destroy>>;
using Script = std::unique_ptr<zarn_script, Destroy<zarn_script_destroy>>;
using Recorder = std::unique_ptr<zarn_recorder, Destroy<zarn_recorder_destroy>>;
using Controller = std::unique_ptr<zarn_controller, Destroy<zarn_controller_destroy>>;
using Stream = std::unique_ptr<zarn_stream, Destroy<zarn_stream_destroy>>;

}  // namespace zarn::test
