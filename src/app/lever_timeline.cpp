#include "app/lever_timeline.hpp"

#include <fstream>
#include <iterator>

namespace zarn {

void LeverRecorder::add(int position) {
  if (ticks_ == kMaxScriptTicks) return;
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

std::optional<int> LeverPlayer::next() {
  if (step_ == script_.size()) return std::nullopt;
  const int position = script_[step_].position;
  if (++played_ == script_[step_].ticks) {
    ++step_;
    played_ = 0;
  }
  return position;
}

LeverScript load_lever_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) throw ScriptError("cannot read the file");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return parse_lever_script(text);
}

}  // namespace zarn
