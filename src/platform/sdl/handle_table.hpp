#pragma once

// The objects behind one kind of handle (windows, wave-out devices). An ended
// object keeps its memory for the rest of the process, so that no handle is
// ever reused and a message still queued for an ended one never names a new one.

#include <algorithm>
#include <memory>
#include <vector>

namespace zarn::platform {

template <typename Object>
class HandleTable {
 public:
  // Takes the object in; its address is its handle.
  Object* add(std::unique_ptr<Object> object) {
    live_.push_back(std::move(object));
    return live_.back().get();
  }

  // The live object behind a handle; null for null, ended and foreign handles.
  Object* find(const void* handle) const {
    if (handle == nullptr) return nullptr;
    const auto found = std::ranges::find_if(live_, [handle](const auto& each) { return each.get() == handle; });
    return found == live_.end() ? nullptr : found->get();
  }

  // Ends a live object: its handle answers null from now on.
  void end(Object* object) {
    const auto found = std::ranges::find_if(live_, [object](const auto& each) { return each.get() == object; });
    ended_.push_back(std::move(*found));
    live_.erase(found);
  }

  // The live objects in the order they were added.
  const std::vector<std::unique_ptr<Object>>& live() const { return live_; }

 private:
  std::vector<std::unique_ptr<Object>> live_;
  std::vector<std::unique_ptr<Object>> ended_;
};

}  // namespace zarn::platform
