#pragma once

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "render/errors.hpp"

namespace zarn {

// Starts `count` threads running `work`. When one cannot start, `stop` makes
// those started return; they are joined and RunError says what failed:
// "cannot start 100 threads: Resource temporarily unavailable".
template <typename Work, typename Stop>
void start_threads(std::vector<std::thread>& threads, int count, const Work& work, const Stop& stop) {
  threads.reserve(static_cast<std::size_t>(count));
  const auto abandon = [&] {
    stop();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  };
  try {
    for (int i = 0; i < count; ++i) threads.emplace_back(work);
  } catch (const std::system_error& e) {
    abandon();
    throw RunError("cannot start " + std::to_string(count) + " threads: " + e.code().message());
  } catch (...) {
    abandon();
    throw;
  }
}

}  // namespace zarn
