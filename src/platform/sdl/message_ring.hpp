#pragma once

// Posted messages, oldest first, in a fixed ring: posting never allocates, so
// the audio thread may post. Each post gets the next number, for the wake-up
// that comes with it. A wave-out device keeps a slot for every header
// it holds, so that its buffer-done message always finds room; other posts
// fail once their share is taken, as the system's own queue does at its limit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sdl/win32_layer.hpp"

namespace zarn::platform {

class MessageRing {
 public:
  // Posts in flight at once: a few from the program and its tests; the
  // program's stream holds two headers, so 16 kept slots leave room to spare.
  static constexpr std::size_t kPostCapacity = 64;
  static constexpr std::size_t kKeptCapacity = 16;

  // An ordinary post's number; none when the posts' share is full.
  std::optional<std::uint32_t> post(const MSG& message) {
    const std::scoped_lock hold(lock_);
    if (posts_ == kPostCapacity) return std::nullopt;
    ++posts_;
    return push(message, false);
  }

  // Keeps a slot for a later post_kept(); false when all are kept.
  bool keep() {
    const std::scoped_lock hold(lock_);
    if (kept_ == kKeptCapacity) return false;
    ++kept_;
    return true;
  }

  // Posts into a slot keep() kept: never fails. Returns its number.
  std::uint32_t post_kept(const MSG& message) {
    const std::scoped_lock hold(lock_);
    return push(message, true);
  }

  // The oldest message; with `by`, only if it was posted no later than post number `by`.
  std::optional<MSG> take(std::optional<std::uint32_t> by = std::nullopt) {
    const std::scoped_lock hold(lock_);
    if (count_ == 0 || (by && static_cast<std::int32_t>(slots_[head_].number - *by) > 0)) return std::nullopt;
    const Slot slot = slots_[head_];
    head_ = (head_ + 1) % slots_.size();
    --count_;
    --(slot.kept ? kept_ : posts_);
    return slot.message;
  }

 private:
  struct Slot {
    MSG message;
    bool kept;
    std::uint32_t number;
  };

  std::uint32_t push(const MSG& message, bool kept) {
    slots_[(head_ + count_) % slots_.size()] = Slot{message, kept, next_number_};
    ++count_;
    return next_number_++;
  }

  std::mutex lock_;
  std::array<Slot, kPostCapacity + kKeptCapacity> slots_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t posts_ = 0;  // ordinary posts in the ring
  std::size_t kept_ = 0;   // kept slots, used or not
  std::uint32_t next_number_ = 0;
};

}  // namespace zarn::platform
