#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace zarn
