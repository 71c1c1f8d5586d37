#include "render/synthesis_pool.hpp"

#include <algorithm>

#include "render/threads.hpp"

namespace zarn {

namespace {

constexpr std::size_t kTicksPerChunk = 8;  // what a worker takes at a time: a fraction of a millisecond

}  // namespace

TickBlock::TickBlock() : frames(new StereoFrame[kMaxTicks * kFramesPerBuffer]) {
  records.reserve(kMaxTicks);
  start_phases.reserve(kMaxTicks);
}

void TickBlock::clear() {
  records.clear();
  start_phases.clear();
}

void TickBlock::add(const TickRecord& record, double start_phase) {
  records.push_back(record);
  start_phases.push_back(start_phase);
}

SynthesisPool::SynthesisPool(int workers) {
  start_threads(threads_, workers, [this] { work(); }, [this] { stop(); });
}

SynthesisPool::~SynthesisPool() {
  stop();
  for (std::thread& thread : threads_) thread.join();
}

void SynthesisPool::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
}

void SynthesisPool::submit(TickBlock& block) {
  {
    const std::lock_guard lock(mutex_);
    const std::size_t ticks = block.records.size();
    block.chunks_left = static_cast<std::int64_t>((ticks + kTicksPerChunk - 1) / kTicksPerChunk);
    for (std::size_t first = 0; first < ticks; first += kTicksPerChunk) queue_.push_back({&block, first});
  }
  work_ready_.notify_all();
}

void SynthesisPool::wait(TickBlock& block) {
  std::unique_lock lock(mutex_);
  block_done_.wait(lock, [&] { return block.chunks_left == 0 || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void SynthesisPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const Chunk chunk = queue_.front();
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
      TickBlock& block = *chunk.block;
      const std::size_t end = std::min(block.records.size(), chunk.first + kTicksPerChunk);
      for (std::size_t t = chunk.first; t < end; ++t) {
        synthesize_buffer(block.buffer(t), block.records[t].decided.request, block.start_phases[t]);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
    if (--chunk.block->chunks_left == 0 || failure) block_done_.notify_all();
  }
}

}  // namespace zarn
