#include "drive/lever_timeline.hpp"

namespace zarn {

bool LeverRecorder::add(int position) {
  if (ticks_ == kMaxScriptTicks) return false;
  if (!runs_.empty() && runs_.back().position == position) {
    ++runs_.back().ticks;
  } else {
    runs_.push_back({position, 1});
  }
  ++ticks_;
  return true;
}

std::optional<int> LeverPlayer::next() {
  // Steps of no ticks, which a parsed script never has, are stepped over.
  while (step_ < script_.size() && played_ == script_[step_].ticks) {
    ++step_;
    played_ = 0;
  }
  if (step_ == script_.size()) return std::nullopt;
  ++played_;
  return script_[step_].position;
}

}  // namespace zarn
