#include "app/lever_timeline.hpp"

namespace zarn {

namespace {

constexpr std::int64_t kMaxTicks = 24 * 3600 * 20;  // 24 hours of 50 ms ticks

}  // namespace

void LeverRecorder::add(int position) {
  if (ticks_ == kMaxTicks) return;
  ++ticks_;
  if (!runs_.empty() && runs_.back().first == position) {
    ++runs_.back().second;
  } else {
    runs_.emplace_back(position, 1);
  }
}

std::string LeverRecorder::script() const {
  std::string text;
  for (const auto& [position, ticks] : runs_) {
    if (!text.empty()) text += ',';
    text += std::to_string(position) + ':' + std::to_string(ticks) + 't';
  }
  return text;
}

}  // namespace zarn
