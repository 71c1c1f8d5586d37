// Renders a golden run with the Windows build's core, as zarn-render -o FILE.raw
// does: the tick buffers back to back, signed 16-bit little-endian stereo.
//   zarn_golden_render DRIVE SCRIPT OUT
// DRIVE is a definition file or - for the built-in; SCRIPT a lever script or
// - for the drive's default run. Run under Wine, its SHA-256 must be the line's
// in tests/golden.txt: MinGW's compiler and C runtime give the same sound.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drive/lever_script.hpp"
#include "zarn/zarn.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "zarn_golden_render: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: zarn_golden_render DRIVE|- SCRIPT|- OUT");
  const std::string drive_path = argv[1];
  std::string script_text = argv[2];

  zarn_drive* drive = nullptr;
  if (drive_path == "-") {
    drive = zarn_drive_create();
  } else {
    std::ifstream in(drive_path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) return fail("cannot read " + drive_path);
    char message[512] = {};
    if (zarn_drive_create_from_definition(text.data(), text.size(), drive_path.c_str(), &drive, message,
                                          sizeof message) != ZARN_OK) {
      return fail(message);
    }
  }
  if (drive == nullptr) return fail("no drive");
  if (script_text == "-") script_text = zarn::default_lever_script(zarn_drive_lever_min(drive), zarn_drive_lever_max(drive));

  zarn_script* script = nullptr;
  char message[512] = {};
  if (zarn_drive_script_parse(drive, script_text.c_str(), &script, message, sizeof message) != ZARN_OK) {
    return fail(message);
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) return fail(std::string("cannot write ") + argv[3]);
  std::vector<std::int16_t> frames(2 * ZARN_FRAMES_PER_TICK);
  int status = 0;
  for (std::int64_t i = 0; i < zarn_script_ticks(script) && status == 0; ++i) {
    int lever = 0;
    if (zarn_script_lever(script, i, &lever) != ZARN_OK || zarn_drive_tick(drive, lever, frames.data()) != ZARN_OK ||
        std::fwrite(frames.data(), sizeof frames[0], frames.size(), out) != frames.size()) {
      status = fail("tick " + std::to_string(i) + " failed");
    }
  }
  if (std::fclose(out) != 0 && status == 0) status = fail("cannot write " + std::string(argv[3]));
  zarn_script_destroy(script);
  zarn_drive_destroy(drive);
  return status;
}
