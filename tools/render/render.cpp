#include "render/render.hpp"

#include <array>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "synth/pulse_table.hpp"

namespace zarn {

namespace {

constexpr std::int64_t kTicksPerBlock = 256;  // 12.8 s of sound, 2.26 MB of frames
constexpr std::size_t kBlocksInFlight = 4;    // one being written while the others are synthesised
constexpr std::int64_t kTicksPerChunk = 8;    // what a worker takes at a time: a fraction of a millisecond

void append_double(std::string& out, double value) {
  std::array<char, 32> text;
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), result.ptr);
}

// A tick as planned, before its buffer is synthesised.
struct PlannedTick {
  SynthRequest request;
  double start_phase;
};

// Consecutive ticks and room for their buffers (left uninitialised: every
// frame is synthesised before it is written).
struct Block {
  std::vector<PlannedTick> ticks;
  std::unique_ptr<StereoFrame[]> frames{new StereoFrame[kTicksPerBlock * kFramesPerBuffer]};
  std::int64_t chunks_left = 0;  // guarded by the pool's mutex

  BufferFrames buffer(std::size_t tick) { return BufferFrames(&frames[tick * kFramesPerBuffer], kFramesPerBuffer); }
  std::span<const StereoFrame> filled() const { return {frames.get(), ticks.size() * kFramesPerBuffer}; }
};

// Threads that synthesise the buffers of submitted blocks, in chunks of ticks.
class SynthesisPool {
 public:
  explicit SynthesisPool(int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  SynthesisPool(const SynthesisPool&) = delete;
  SynthesisPool& operator=(const SynthesisPool&) = delete;
  ~SynthesisPool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void submit(Block& block) {
    {
      const std::lock_guard lock(mutex_);
      const auto ticks = static_cast<std::int64_t>(block.ticks.size());
      block.chunks_left = (ticks + kTicksPerChunk - 1) / kTicksPerChunk;
      for (std::int64_t first = 0; first < ticks; first += kTicksPerChunk) queue_.push_back({&block, first});
    }
    work_ready_.notify_all();
  }

  // Waits until every buffer of the block is synthesised; rethrows what a worker threw.
  void wait(Block& block) {
    std::unique_lock lock(mutex_);
    block_done_.wait(lock, [&] { return block.chunks_left == 0 || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Chunk {
    Block* block;
    std::int64_t first;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const Chunk chunk = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::exception_ptr failure;
      try {
        Block& block = *chunk.block;
        const std::size_t end = std::min(block.ticks.size(), static_cast<std::size_t>(chunk.first + kTicksPerChunk));
        for (auto t = static_cast<std::size_t>(chunk.first); t < end; ++t) {
          synthesize_buffer(block.buffer(t), block.ticks[t].request, block.ticks[t].start_phase);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !failure_) failure_ = failure;
      if (--chunk.block->chunks_left == 0 || failure) block_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  std::deque<Chunk> queue_;  // at most kBlocksInFlight blocks' chunks
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Walks the script tick by tick, advancing the drive exactly as run_drive_tick
// does: the phase a buffer ends at does not depend on its samples.
class TickPlanner {
 public:
  TickPlanner(const LeverScript& script, std::FILE* trace) : script_(script), trace_(trace) {}

  // Plans the next ticks into the block, up to its size; false when none are left.
  bool fill(Block& block) {
    block.ticks.clear();
    while (static_cast<std::int64_t>(block.ticks.size()) < kTicksPerBlock && step_ < script_.size()) {
      const LeverStep& step = script_[step_];
      if (into_step_ == step.ticks) {
        ++step_;
        into_step_ = 0;
        continue;
      }
      const double speed = state_.speed;
      const DriveTick decided = plan_drive_tick(speed, step.position);
      block.ticks.push_back({decided.request, state_.phase});
      state_.phase = next_phase(state_.phase, decided.request.fundamental_hz);
      state_.speed = decided.next_speed;
      ++into_step_;
      ++tick_;
      if (trace_ != nullptr) {
        row_ = trace_row(tick_, step.position, speed, decided, state_.phase);
        row_ += '\n';
        std::fwrite(row_.data(), 1, row_.size(), trace_);
      }
    }
    return !block.ticks.empty();
  }

 private:
  const LeverScript& script_;
  std::FILE* trace_;
  std::size_t step_ = 0;
  std::int64_t into_step_ = 0;
  std::int64_t tick_ = 0;
  DriveState state_;
  std::string row_;
};

// The tables for every segment count the drive can ask for, built before any
// worker looks one up: after this the cache is only read.
void warm_pulse_tables() {
  for (const ModeScheduleEntry& entry : mode_schedule) {
    get_pulse_table(plan_drive_tick(entry.threshold, kNotchMin).request.segments_per_cycle);
  }
}

}  // namespace

std::string trace_row(std::int64_t tick, int lever, double speed, const DriveTick& decided, double phase_after) {
  std::string row = std::to_string(tick) + ',' + std::to_string(lever) + ',';
  append_double(row, speed);
  row += ',' + std::to_string(decided.mode) + ',' + std::to_string(decided.request.segments_per_cycle) + ',';
  append_double(row, decided.request.fundamental_hz);
  row += ',';
  append_double(row, decided.request.modulation);
  row += ',';
  append_double(row, decided.request.gain);
  row += ',' + std::to_string(decided.meters.speed_bar) + ',' + std::to_string(decided.meters.ramp_bar) + ',' +
         std::to_string(decided.meters.effort_bar) + ',';
  append_double(row, phase_after);
  return row;
}

void render_script(const LeverScript& script, AudioSink& sink, std::FILE* trace, const RenderProgress& progress,
                   int jobs) {
  warm_pulse_tables();
  std::array<Block, kBlocksInFlight> blocks;
  for (Block& block : blocks) block.ticks.reserve(static_cast<std::size_t>(kTicksPerBlock));
  TickPlanner planner(script, trace);
  SynthesisPool pool(std::max(jobs, 1));
  // Blocks go out in the order they were planned: oldest at `written`, `in_flight` of them.
  std::size_t written = 0;
  std::size_t in_flight = 0;
  const auto plan_next = [&] {
    Block& block = blocks[(written + in_flight) % blocks.size()];
    if (!planner.fill(block)) return false;
    pool.submit(block);
    ++in_flight;
    return true;
  };
  while (in_flight < blocks.size() && plan_next()) {
  }
  std::int64_t ticks_done = 0;
  while (in_flight > 0) {
    Block& block = blocks[written % blocks.size()];
    pool.wait(block);
    sink.write(block.filled());
    ticks_done += static_cast<std::int64_t>(block.ticks.size());
    ++written;
    --in_flight;
    plan_next();
    if (progress) progress(ticks_done);
  }
}

}  // namespace zarn
