/*
 * Run-length encodes the played lever positions into script text, and steps through a parsed
 * script one tick at a time.
 */
#include "app/lever_timeline.hpp"

namespace zarn {

void LeverRecorder::add(int position) {
  if (ticks_ == kMaxScriptTicks) return;
  ++ticks_;
  // Equal neighbours share a run: positions 0, 0, -5 come out as "0:2t,-5:1t".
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

std::optional<int> LeverPlayer::next() {
  if (step_ == script_.size()) return std::nullopt;
  const int position = script_[step_].position;
  if (++played_ == script_[step_].ticks) {
    ++step_;
    played_ = 0;
  }
  return position;
}

}  // namespace zarn
