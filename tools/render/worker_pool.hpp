#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn {

// The renderer's threads: the synthesis of sound blocks and the drawing of
// video frames run on them alike. Tasks run in the order submitted, none
// waiting on another; a pool of no threads runs them in submit(), on the
// caller's. What a task throws is kept; from then on every wait rethrows it,
// so the run stops with the first failure.
class WorkerPool {
 public:
  // Tasks whose end one waits for together.
  struct Batch {
    std::int64_t left = 0;  // guarded by the pool's mutex
  };

  // Throws RunError when the threads cannot all start (none is left running).
  explicit WorkerPool(int threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs no further task and joins the threads.
  ~WorkerPool();

  int threads() const { return static_cast<int>(threads_.size()); }

  // Queues the tasks as one batch; the batch must stay put until wait() returns.
  void submit(Batch& batch, std::vector<std::function<void()>> tasks);
  // Waits until every task of the batch has run; rethrows what a task threw.
  void wait(Batch& batch);
  // Waits until every task of the batch has run, whatever failed: for a
  // caller that unwinds while its tasks may still be reading its data.
  void settle(Batch& batch) noexcept;

 private:
  struct Task {
    Batch* batch;
    std::function<void()> run;
  };

  void work();
  // Runs the task with the pool's lock released and counts it done.
  void run(Task& task, std::unique_lock<std::mutex>& lock);
  void stop();  // the threads return once they are done with the task they hold

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable batch_done_;
  std::deque<Task> queue_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zarn
