/*
 * Formats ticks as CSV rows, gathered in one string that goes to the output once per block. The
 * header waits in that string from construction, so it leaves ahead of the first block's rows.
 */
#include "render/trace.hpp"

#include <array>
#include <charconv>

namespace zarn {

namespace {

void append_double(std::string& out, double value) {
  // The longest shortest-form double takes 24 characters, as -2.2250738585072014e-308 does, so the
  // conversion cannot run out of room.
  std::array<char, 32> text;
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), result.ptr);
}

}  // namespace

// The fields must keep the order of the names in kTraceHeader.
std::string trace_row(const TickRecord& record) {
  const DriveTick& decided = record.decided;
  std::string row = std::to_string(record.tick) + ',' + std::to_string(record.lever) + ',';
  append_double(row, record.speed);
  row += ',' + std::to_string(decided.mode) + ',' + std::to_string(decided.request.segments_per_cycle) + ',';
  append_double(row, decided.request.fundamental_hz);
  row += ',';
  append_double(row, decided.request.modulation);
  row += ',';
  append_double(row, decided.request.gain);
  row += ',' + std::to_string(decided.meters.speed_bar) + ',' + std::to_string(decided.meters.ramp_bar) + ',' +
         std::to_string(decided.meters.effort_bar) + ',';
  append_double(row, record.phase_after);
  row += ',';
  append_double(row, decided.carrier_hz);
  row += ',' + std::to_string(decided.mode_index);
  return row;
}

TraceSink::TraceSink(OutputFile& file) : file_(file) {
  text_ = kTraceHeader;
  text_ += '\n';
}

void TraceSink::consume(const RenderedTicks& block) {
  for (const TickRecord& record : block.ticks) {
    text_ += trace_row(record);
    text_ += '\n';
  }
  file_.write(std::as_bytes(std::span(text_)));
  // Also drops the header after the first block, so it appears once.
  text_.clear();
}

// Nothing is pending here: consume() writes out all it gathers.
void TraceSink::finish() {}

}  // namespace zarn
