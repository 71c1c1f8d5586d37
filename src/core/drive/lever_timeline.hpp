#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "drive/lever_script.hpp"

namespace zarn {

// The lever position of every tick played, kept as runs and written out as a
// lever script (write_lever_script's form).
class LeverRecorder {
 public:
  // False, and the tick not kept, once 24 hours of sound are recorded: the
  // longest script there is.
  bool add(int position);
  std::int64_t ticks() const { return ticks_; }
  // Empty before the first tick.
  std::string script() const { return write_lever_script(runs_); }

 private:
  LeverScript runs_;
  std::int64_t ticks_ = 0;
};

// A lever script played tick by tick. It reads the steps where they are:
// they must outlive the player.
class LeverPlayer {
 public:
  explicit LeverPlayer(std::span<const LeverStep> script) : script_(script) {}
  // The position for the next tick, or none once the script is over.
  std::optional<int> next();

 private:
  std::span<const LeverStep> script_;
  std::size_t step_ = 0;
  std::int64_t played_ = 0;  // ticks of the current step
};

}  // namespace zarn
