// The drive-definition loader on arbitrary text: it never crashes, its
// message is one line, and an accepted definition written out again loads
// to the same drive, whose ticks stay within the synthesiser's ranges. The
// loader runs on a thread with a 1 MiB stack, Python's smallest and a fifth
// of the WebAssembly page's, so that a text nesting deep enough to overflow
// those overflows here, in an input of tens of kilobytes.
#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "drive/definition_bounds.hpp"
#include "drive/drive_definition.hpp"
#include "drive/drive_model.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

constexpr std::size_t kLoaderStack = std::size_t{1} << 20;

struct Load {
  std::string_view text;
  zarn::DriveDefinition drive;
  std::string error;
};

void* load(void* argument) {
  auto& job = *static_cast<Load*>(argument);
  job.error = zarn::load_drive_definition(job.text, "fuzz.toml", job.drive);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Load job{text, {}, {}};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kLoaderStack) != 0 ||
      pthread_create(&thread, &attributes, load, &job) != 0) {
    fault("cannot start the loader's thread", {});
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  const std::string& error = job.error;
  zarn::DriveDefinition& drive = job.drive;
  if (!error.empty()) {
    if (error.find('\n') != std::string::npos) fault("message of more than one line", text);
    return 0;
  }
  const std::string written = zarn::write_drive_definition(drive);
  zarn::DriveDefinition again;
  if (!zarn::load_drive_definition(written, "written.toml", again).empty()) fault("written drive does not load", written);
  if (!(again == drive)) fault("written drive loads to another drive", written);

  // A few ticks at each end of the lever, from standstill, from each mode's
  // from and from the speed limit: every speed a caller may set.
  std::array<zarn::StereoFrame, zarn::kFramesPerBuffer> frames;
  const double limit = zarn::speed_limit(drive);
  std::vector<double> speeds{0, limit};
  for (const zarn::ModeDefinition& mode : drive.modes) {
    if (mode.from_speed <= limit) speeds.push_back(mode.from_speed);
  }
  for (const double speed : speeds) {
    for (const int lever : {drive.lever_min(), 0, drive.lever_max()}) {
      zarn::DriveState state{.speed = speed};
      for (int tick = 0; tick < 2; ++tick) zarn::run_drive_tick(drive, state, lever, frames);
      if (!(state.speed >= 0 && state.speed <= limit)) fault("the speed left its limit", written);
    }
  }
  return 0;
}
