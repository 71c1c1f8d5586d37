#include "render/render.hpp"

#include <array>
#include <charconv>
#include <vector>

namespace zarn {

namespace {

constexpr std::int64_t kTicksPerWrite = 64;     // buffers gathered before each sink write: about 560 KB
constexpr std::int64_t kTicksPerProgress = 200;  // 10 s of sound

void append_double(std::string& out, double value) {
  std::array<char, 32> text;
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), result.ptr);
}

}  // namespace

std::string trace_row(std::int64_t tick, int lever, double speed, const DriveTick& decided, double phase_after) {
  std::string row = std::to_string(tick) + ',' + std::to_string(lever) + ',';
  append_double(row, speed);
  row += ',' + std::to_string(decided.mode) + ',' + std::to_string(decided.request.segments_per_cycle) + ',';
  append_double(row, decided.request.fundamental_hz);
  row += ',';
  append_double(row, decided.request.modulation);
  row += ',';
  append_double(row, decided.request.gain);
  row += ',' + std::to_string(decided.meters.speed_bar) + ',' + std::to_string(decided.meters.ramp_bar) + ',' +
         std::to_string(decided.meters.effort_bar) + ',';
  append_double(row, phase_after);
  return row;
}

void render_script(const LeverScript& script, AudioSink& sink, std::FILE* trace, const RenderProgress& progress) {
  std::vector<StereoFrame> block(static_cast<std::size_t>(kTicksPerWrite * kFramesPerBuffer));
  std::size_t filled = 0;  // buffers in block
  DriveState state;
  std::int64_t tick = 0;
  std::string row;
  for (const LeverStep& step : script) {
    for (std::int64_t i = 0; i < step.ticks; ++i) {
      const double speed = state.speed;
      const BufferFrames frames(block.data() + filled * kFramesPerBuffer, kFramesPerBuffer);
      const DriveTick decided = run_drive_tick(state, step.position, frames);
      ++tick;
      if (trace != nullptr) {
        row = trace_row(tick, step.position, speed, decided, state.phase);
        row += '\n';
        std::fwrite(row.data(), 1, row.size(), trace);
      }
      if (++filled == static_cast<std::size_t>(kTicksPerWrite)) {
        sink.write(block);
        filled = 0;
      }
      if (progress && tick % kTicksPerProgress == 0) progress(tick);
    }
  }
  sink.write(std::span(block).first(filled * kFramesPerBuffer));
}

}  // namespace zarn
