// libFuzzer target: the lever-script parser and writer. Any text either fails
// with ScriptError alone, or gives a well-formed script that, written out
// again, reads back as the same ticks and writes out the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drive/drive_model.hpp"
#include "drive/lever_script.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// The script with adjacent steps at one position as one step: what a written
// script reads back as.
zarn::LeverScript merged(const zarn::LeverScript& script) {
  zarn::LeverScript runs;
  for (const zarn::LeverStep& step : script) {
    if (!runs.empty() && runs.back().position == step.position) {
      runs.back().ticks += step.ticks;
    } else {
      runs.push_back(step);
    }
  }
  return runs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zarn::DriveDefinition& drive = zarn::builtin_drive();
  zarn::LeverScript script;
  try {
    script = zarn::parse_lever_script(text, drive.lever_min(), drive.lever_max());
  } catch (const zarn::ScriptError& error) {
    for (const char c : std::string_view(error.what())) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fault("a message of more than one line", text);
    }
    return 0;
  }
  if (script.empty()) fault("accepted with no steps", text);
  std::int64_t total = 0;
  for (const zarn::LeverStep& step : script) {
    if (step.position < drive.lever_min() || step.position > drive.lever_max()) fault("lever out of range", text);
    if (step.ticks <= 0) fault("step of no ticks", text);
    total += step.ticks;
  }
  if (total > zarn::kMaxScriptTicks || total != zarn::total_ticks(script)) fault("wrong total", text);

  const std::string again = zarn::write_lever_script(script);
  // Must not throw.
  const zarn::LeverScript back = zarn::parse_lever_script(again, drive.lever_min(), drive.lever_max());
  const zarn::LeverScript runs = merged(script);
  if (back.size() != runs.size()) fault("re-parsed to another number of steps", again);
  for (std::size_t i = 0; i < back.size(); ++i) {
    if (back[i].position != runs[i].position || back[i].ticks != runs[i].ticks) fault("re-parsed differently", again);
  }
  if (zarn::write_lever_script(back) != again) fault("written again differently", again);
  return 0;
}
