// The SDL layer's wave-out: buffers played in order and reported to the window, a device that goes.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdl/layer_probe.hpp"
#include "win32.hpp"
#include "support/platform_fixture.hpp"
#include "support/settle.hpp"

namespace {

using zarn::test::capture_path;
using zarn::test::kBufferBytes;
using zarn::test::kFormat;
using zarn::test::Platform;

struct Stream {
  HWAVEOUT device = nullptr;
  std::array<std::vector<char>, 2> buffers{std::vector<char>(kBufferBytes), std::vector<char>(kBufferBytes)};
  std::array<WAVEHDR, 2> headers{};
};

// What the program asks at its end, to record only the ticks heard: paused,
// the device stays where it is, a write does not start it again, and its
// position counts what it was handed.
void start_stream(Stream& stream, HWND window);  // below

TEST_F(Platform, WaveOutPauseHoldsTheDeviceWhereItIs) {
  Stream stream;
  start_stream(stream, window_);
  if (HasFatalFailure()) return;
  // Header 0 back: it has played, and header 1 went to the device in the same chunk.
  MSG message;
  ASSERT_GT(GetMessageA(&message, nullptr, 0, 0), 0);
  ASSERT_EQ(message.message, MM_WOM_DONE);
  ASSERT_EQ(reinterpret_cast<WAVEHDR*>(message.lParam), &stream.headers[0]);
  ASSERT_EQ(waveOutPause(stream.device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(stream.device, &stream.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  SDL_Delay(200);  // four chunks' time
  MMTIME samples{};
  samples.wType = TIME_SAMPLES;
  ASSERT_EQ(waveOutGetPosition(stream.device, &samples, sizeof(MMTIME)), MMSYSERR_NOERROR);
  EXPECT_EQ(samples.wType, TIME_SAMPLES);
  EXPECT_EQ(samples.u.sample, 4410u) << "two buffers of 2205 frames, and no more while paused";
  MMTIME other{};
  other.wType = 0x0001;  // milliseconds: answered in bytes
  ASSERT_EQ(waveOutGetPosition(stream.device, &other, sizeof(MMTIME)), MMSYSERR_NOERROR);
  EXPECT_EQ(other.wType, TIME_BYTES);
  EXPECT_EQ(other.u.cb, 17640u);
  EXPECT_EQ(waveOutGetPosition(stream.device, &other, 4), MMSYSERR_INVALPARAM);
  EXPECT_EQ(stream.headers[0].dwFlags & WHDR_INQUEUE, WHDR_INQUEUE) << "the header written while paused waits";

  EXPECT_EQ(waveOutReset(stream.device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutGetPosition(stream.device, &samples, sizeof(MMTIME)), MMSYSERR_NOERROR);
  EXPECT_EQ(samples.u.sample, 0u) << "a reset starts the count again";
  for (WAVEHDR& header : stream.headers) {
    EXPECT_EQ(waveOutUnprepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(stream.device), MMSYSERR_NOERROR);
  std::filesystem::remove(capture_path());
}

TEST_F(Platform, WaveOutPlaysHeadersInQueueOrderAndReportsEachToTheWindow) {
  Stream stream;
  ASSERT_EQ(waveOutOpen(&stream.device, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(window_), 0,
                        CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
  for (std::size_t i = 0; i < 2; ++i) {
    WAVEHDR& header = stream.headers[i];
    header.lpData = stream.buffers[i].data();
    header.dwBufferLength = kBufferBytes;
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 1;
    EXPECT_EQ(waveOutWrite(stream.device, &header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(stream.device, &header, 32), MMSYSERR_INVALPARAM) << "the 32-bit size";
    ASSERT_EQ(waveOutPrepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    std::ranges::fill(stream.buffers[i], static_cast<char>(i + 1));  // buffer k of the run holds bytes k + 1
    ASSERT_EQ(waveOutWrite(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(stream.device), WAVERR_STILLPLAYING);

  constexpr int kRequeued = 6;
  for (int done = 0; done < kRequeued + 2; ++done) {
    MSG message;
    ASSERT_GT(GetMessageA(&message, nullptr, 0, 0), 0);
    ASSERT_EQ(message.message, MM_WOM_DONE);
    EXPECT_EQ(message.hwnd, window_);
    EXPECT_EQ(reinterpret_cast<HWAVEOUT>(message.wParam), stream.device);
    WAVEHDR* header = reinterpret_cast<WAVEHDR*>(message.lParam);
    ASSERT_EQ(header, &stream.headers[done % 2]) << "buffer-done number " << done;
    EXPECT_EQ(header->dwBufferLength, kBufferBytes);
    EXPECT_EQ(header->dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED),
              WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(header->dwLoops, 1u);
    if (done < kRequeued) {
      std::ranges::fill(stream.buffers[done % 2], static_cast<char>(done + 3));
      ASSERT_EQ(waveOutWrite(stream.device, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // The other header is still playing; only the last message comes with nothing left.
    if (done == kRequeued) {
      EXPECT_EQ(zarn::platform::wave_out_underruns(stream.device), 0u);
    }
  }
  // Nothing queued: the device plays silence and counts it.
  SDL_Delay(200);
  EXPECT_GT(zarn::platform::wave_out_underruns(stream.device), 0u);

  EXPECT_EQ(waveOutReset(stream.device), MMSYSERR_NOERROR);
  for (WAVEHDR& header : stream.headers) {
    EXPECT_EQ(waveOutUnprepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveOutClose(stream.device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(stream.device, &stream.headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);

  // The capture: some silence before the first header, then every buffer once, in order.
  std::ifstream file(capture_path(), std::ios::binary);
  const std::vector<char> captured{std::istreambuf_iterator<char>(file), {}};
  std::filesystem::remove(capture_path());
  const auto first = std::ranges::find_if(captured, [](char byte) { return byte != 0; });
  ASSERT_EQ((first - captured.begin()) % kBufferBytes, 0);
  for (int k = 0; k < kRequeued + 2; ++k) {
    const auto buffer = first + k * kBufferBytes;
    ASSERT_LE(buffer + kBufferBytes, captured.end()) << "buffer " << k;
    EXPECT_TRUE(std::all_of(buffer, buffer + kBufferBytes, [k](char byte) { return byte == k + 1; })) << "buffer " << k;
  }
}

// Ends the test's process when a test waits for longer than it should: a
// message that never comes would otherwise hang the run.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock hold(lock_);
          if (!done_changed_.wait_for(hold, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "no message for %d s: hung\n", seconds);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      const std::scoped_lock hold(lock_);
      done_ = true;
    }
    done_changed_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// Opens the device and queues both headers, header k's buffer filled with bytes k + 1.
void start_stream(Stream& stream, HWND window) {
  ASSERT_EQ(
      waveOutOpen(&stream.device, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
      MMSYSERR_NOERROR);
  for (std::size_t i = 0; i < 2; ++i) {
    WAVEHDR& header = stream.headers[i];
    header.lpData = stream.buffers[i].data();
    header.dwBufferLength = kBufferBytes;
    ASSERT_EQ(waveOutPrepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    std::ranges::fill(stream.buffers[i], static_cast<char>(i + 1));
    ASSERT_EQ(waveOutWrite(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
}

void stop_stream(Stream& stream) {
  EXPECT_EQ(waveOutReset(stream.device), MMSYSERR_NOERROR);
  for (WAVEHDR& header : stream.headers) {
    EXPECT_EQ(waveOutUnprepareHeader(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveOutClose(stream.device), MMSYSERR_NOERROR);
}

// The next buffer-done message; other messages are counted in `others`.
WAVEHDR* next_done(int* others = nullptr) {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (message.message == MM_WOM_DONE) return reinterpret_cast<WAVEHDR*>(message.lParam);
    if (others != nullptr) ++*others;
  }
  ADD_FAILURE() << "the loop ended";
  return nullptr;
}

// With SDL's event queue full, no post can wake the loop; with the posts' share
// of the ring full, PostMessageA fails. A buffer-done message is neither: it
// still comes, after everything before it, or the stream would stop for good.
TEST_F(Platform, BufferDoneMessagesGetThroughFullQueues) {
  constexpr UINT kFiller = WM_USER + 7;
  SDL_Event filler{};
  filler.type = SDL_RegisterEvents(1);
  while (SDL_PushEvent(&filler) == 1) {
  }
  int posts = 0;
  while (posts < 1000 && PostMessageA(window_, kFiller, 0, 0)) ++posts;
  EXPECT_EQ(posts, 64) << "a post waits even when its wake-up cannot be queued; 64 at most";
  // The stream starts only now: filling SDL's queue can take longer than a
  // header's 50 ms under the sanitizers, and both must come back into full queues.
  Stream stream;
  start_stream(stream, window_);
  SDL_Delay(400);  // both headers play and come back meanwhile
  const Watchdog watchdog(20);
  int fillers = 0;
  EXPECT_EQ(next_done(&fillers), &stream.headers[0]);
  EXPECT_EQ(next_done(&fillers), &stream.headers[1]);
  EXPECT_EQ(fillers, posts) << "the posts before them came first";
  stop_stream(stream);
}

// An output that goes away in the middle of the first header: SDL's disk driver
// writing into a FIFO whose reader leaves at the first sound. /dev/full would
// not do: the driver writes silence from the open on, paused or not, so on a
// loaded machine the loss came before the first header as often as in it.
class OutputLostInTheFirstHeader {
 public:
  // Before the device opens on the FIFO: with a reader there, the driver's open does not block.
  OutputLostInTheFirstHeader()
      : path_(std::filesystem::path(testing::TempDir()) / ("platform_test_" + std::to_string(getpid()) + ".fifo")) {
    std::filesystem::remove(path_);
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader_, 0);
    // One page: the writer is never more than 4096 bytes ahead of what was read.
    EXPECT_EQ(fcntl(reader_, F_SETPIPE_SZ, 4096), 4096);
    fcntl(reader_, F_SETFL, fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
    previous_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);  // the driver's write fails with EPIPE instead
  }
  // Once the device writes: reads by 512 bytes and leaves at the first one with
  // sound. Of the 8820 bytes of that chunk at most 512 + 4096 got through, fewer
  // than stdio must write for the driver's write of the chunk to succeed (8820
  // less the 4095 its buffer can hold), so the output is lost with header 0 in it.
  void start() {
    thread_ = std::thread([this] {
      std::array<char, 512> bytes{};
      for (ssize_t count; (count = read(reader_, bytes.data(), bytes.size())) > 0;) {
        if (std::any_of(bytes.begin(), bytes.begin() + count, [](char byte) { return byte != 0; })) break;
      }
      close(reader_);
    });
  }
  ~OutputLostInTheFirstHeader() {
    if (thread_.joinable()) thread_.join();
    std::signal(SIGPIPE, previous_sigpipe_);
    std::filesystem::remove(path_);
  }
  OutputLostInTheFirstHeader(const OutputLostInTheFirstHeader&) = delete;
  OutputLostInTheFirstHeader& operator=(const OutputLostInTheFirstHeader&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::filesystem::path path_;
  int reader_ = -1;
  void (*previous_sigpipe_)(int) = nullptr;
  std::thread thread_;
};

// An output that goes away is replaced by the default output, which the driver
// opens on the file named then; with none, every header comes back and writes
// fail, so that the program can say so.
TEST_F(Platform, AnOutputThatGoesAwayIsReplacedOrGivesItsHeadersBack) {
  const std::string capture = capture_path().string();
  const struct {
    const char* name;
    std::string replacement;
    bool plays_on;
  } cases[] = {
      {"replaced", capture, true},
      {"none to replace it", "/nonexistent/zarn.raw", false},
      // A replacement lost before its first chunk got through: either way the
      // driver's first write to /dev/full fails, silence or header 1.
      {"the replacement goes at once", "/dev/full", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(capture);
    OutputLostInTheFirstHeader lost;
    setenv("SDL_DISKAUDIOFILE", lost.path(), 1);
    Stream stream;
    start_stream(stream, window_);
    lost.start();
    setenv("SDL_DISKAUDIOFILE", c.replacement.c_str(), 1);  // read only when a device opens
    const Watchdog watchdog(20);
    // Header 0 went with the lost output; header 1 plays next, if anything does.
    EXPECT_EQ(next_done(), &stream.headers[0]);
    if (c.plays_on) {
      constexpr int kRequeued = 6;
      for (int done = 0; done < kRequeued; ++done) {
        WAVEHDR& header = stream.headers[done % 2];
        std::ranges::fill(stream.buffers[done % 2], static_cast<char>(done + 3));
        ASSERT_EQ(waveOutWrite(stream.device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(next_done(), &stream.headers[(done + 1) % 2]) << "buffer-done number " << done + 1;
      }
      stop_stream(stream);
      std::ifstream file(capture, std::ios::binary);
      const std::vector<char> captured{std::istreambuf_iterator<char>(file), {}};
      // Header 1 (2s), then the refills (3s, 4s, ...), each whole and in order;
      // header 0 went with the lost output and is not heard again. A loaded
      // machine may refill after the device has asked: it plays a chunk of
      // silence between them, which is no part of what is checked.
      std::vector<std::pair<int, std::size_t>> runs;  // value, bytes
      for (const char byte : captured) {
        if (byte == 0) continue;
        if (runs.empty() || runs.back().first != byte) runs.emplace_back(byte, 0);
        ++runs.back().second;
      }
      std::ostringstream heard;
      for (const auto& [value, bytes] : runs) heard << ' ' << value << 'x' << bytes;
      ASSERT_GE(runs.size(), static_cast<std::size_t>(kRequeued)) << heard.str();
      for (int k = 0; k < kRequeued; ++k) {
        EXPECT_EQ(runs[static_cast<std::size_t>(k)], (std::pair<int, std::size_t>{k + 2, kBufferBytes}))
            << "buffer " << k << " of" << heard.str();
      }
    } else {
      EXPECT_EQ(next_done(), &stream.headers[1]);
      EXPECT_EQ(waveOutWrite(stream.device, &stream.headers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
      stop_stream(stream);
    }
    settle();  // the reset's messages, before the next case's stream takes the same addresses
  }
  std::filesystem::remove(capture);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
}

// A message still queued for a closed device or a destroyed window must never name a new one.
TEST_F(Platform, HandlesAreNeverReused) {
  std::vector<HWAVEOUT> devices;
  std::vector<HWND> windows;
  for (int round = 0; round < 3; ++round) {
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(std::ranges::count(devices, device), 0) << "round " << round;
    devices.push_back(device);
    HWND bar = child("msctls_progress32", PBS_SMOOTH, 0, 0, 320, 16);
    DestroyWindow(bar);
    EXPECT_EQ(std::ranges::count(windows, bar), 0) << "round " << round;
    windows.push_back(bar);
  }
}

TEST_F(Platform, WaveOutOpenFailsWithNoDevice) {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  HWAVEOUT device = reinterpret_cast<HWAVEOUT>(this);
  EXPECT_NE(waveOutOpen(&device, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(window_), 0, CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
  EXPECT_EQ(device, nullptr);
  setenv("SDL_AUDIODRIVER", "disk", 1);
}

}  // namespace
