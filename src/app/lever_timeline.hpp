#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drive/lever_script.hpp"

namespace zarn {

// The lever position of every tick played, kept as runs, written out as a
// lever script in zarn-render's syntax ("0:37t,-5:120t,6:40t").
class LeverRecorder {
 public:
  void add(int position);
  // Empty before the first tick. Ticks past 24 hours of sound, the longest
  // script the renderer takes, are not kept.
  std::string script() const;

 private:
  std::vector<std::pair<int, std::int64_t>> runs_;  // position, ticks
  std::int64_t ticks_ = 0;
};

// A lever script played tick by tick.
class LeverPlayer {
 public:
  explicit LeverPlayer(LeverScript script) : script_(std::move(script)) {}
  // The position for the next tick, or none once the script is over.
  std::optional<int> next();

 private:
  LeverScript script_;
  std::size_t step_ = 0;
  std::int64_t played_ = 0;  // ticks of the current step
};

}  // namespace zarn
