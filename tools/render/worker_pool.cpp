/*
 * Passes tasks from submit() to the workers through one queue, under a mutex that also guards the
 * batch counts, failure and stop flag. Each task goes through run(), which lowers its batch's
 * count. That wakes wait() and settle() to check again.
 */
#include "render/worker_pool.hpp"

#include "render/threads.hpp"

namespace zarn {

WorkerPool::WorkerPool(int threads) { start_threads(threads_, threads, [this] { work(); }, [this] { stop(); }); }

WorkerPool::~WorkerPool() {
  stop();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::stop() {
  {
    // Without the lock, a worker about to sleep could miss both flag and notification, and join()
    // would hang.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
}

void WorkerPool::submit(Batch& batch, std::vector<std::function<void()>> tasks) {
  if (threads_.empty()) {
    std::unique_lock lock(mutex_);
    batch.left += static_cast<std::int64_t>(tasks.size());
    for (std::function<void()>& task : tasks) {
      Task inline_task{&batch, std::move(task)};
      run(inline_task, lock);
    }
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    batch.left += static_cast<std::int64_t>(tasks.size());
    for (std::function<void()>& task : tasks) queue_.push_back({&batch, std::move(task)});
  }
  // Moving the elements out leaves the vector's size unchanged.
  if (tasks.size() == 1) {
    work_ready_.notify_one();
  } else {
    work_ready_.notify_all();
  }
}

void WorkerPool::wait(Batch& batch) {
  std::unique_lock lock(mutex_);
  // A failure ends this wait with tasks possibly still running, so call settle() before freeing
  // their data.
  batch_done_.wait(lock, [&] { return batch.left == 0 || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void WorkerPool::settle(Batch& batch) noexcept {
  std::unique_lock lock(mutex_);
  batch_done_.wait(lock, [&] { return batch.left == 0; });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Tested before the queue, so tasks still queued are dropped.
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    run(task, lock);
  }
}

void WorkerPool::run(Task& task, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::exception_ptr failure;
  try {
    task.run();
  } catch (...) {
    failure = std::current_exception();
  }
  task.run = nullptr;  // what it holds goes before the batch is seen done
  lock.lock();
  if (failure && !failure_) failure_ = failure;
  // With left going from 3 to 2, only a failure wakes the waiters.
  if (--task.batch->left == 0 || failure) batch_done_.notify_all();
}

}  // namespace zarn
