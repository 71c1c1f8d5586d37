// libFuzzer target: the lever-script parser. Any text either fails with
// ScriptError alone, or gives a well-formed script that, written out again in
// ticks and in seconds, reads back as the same steps.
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

// Steps alternate between ticks ("40t") and seconds with two decimals ("2.00s").
std::string written_out(const zarn::LeverScript& script) {
  std::string text;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const zarn::LeverStep& step = script[i];
    if (i > 0) text += ',';
    text += std::to_string(step.position) + ':';
    if (i % 2 == 0) {
      text += std::to_string(step.ticks) + 't';
    } else {
      const std::int64_t hundredths = step.ticks % zarn::kTicksPerSecond * 5;
      text += std::to_string(step.ticks / zarn::kTicksPerSecond) + '.' + (hundredths < 10 ? "0" : "") +
              std::to_string(hundredths) + 's';
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zarn::LeverScript script;
  try {
    script = zarn::parse_lever_script(text);
  } catch (const zarn::ScriptError&) {
    return 0;
  }
  if (script.empty()) fault("accepted with no steps", text);
  std::int64_t total = 0;
  for (const zarn::LeverStep& step : script) {
    if (step.position < zarn::kNotchMin || step.position > zarn::kNotchMax) fault("lever out of range", text);
    if (step.ticks <= 0) fault("step of no ticks", text);
    total += step.ticks;
  }
  if (total > zarn::kMaxScriptTicks || total != zarn::total_ticks(script)) fault("wrong total", text);

  const std::string again = written_out(script);
  const zarn::LeverScript back = zarn::parse_lever_script(again);  // must not throw
  if (back.size() != script.size()) fault("re-parsed to another number of steps", again);
  for (std::size_t i = 0; i < back.size(); ++i) {
    if (back[i].position != script[i].position || back[i].ticks != script[i].ticks) fault("re-parsed differently", again);
  }
  return 0;
}
