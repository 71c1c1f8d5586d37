// Reading a stream allocates nothing once it is created: every allocation of
// the process is counted while a stream is read in blocks an audio callback
// asks for. AddressSanitizer owns malloc, so the sanitizer build skips this.
#include <zarn/zarn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZARN_COUNT_ALLOCATIONS 0
#else
#define ZARN_COUNT_ALLOCATIONS 1

extern "C" {
// glibc's own entry points, which the replacements below forward to; calling malloc by name from
// inside malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {
// Constant-initialized, so calls to malloc that come before this file's dynamic initialization are
// still counted. Relaxed order is enough for a bare count.
std::atomic<long> allocations{0};
}

extern "C" {
void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
// This and posix_memalign go through memalign, so each call is counted there, once.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** pointer, size_t alignment, size_t size) {
  *pointer = memalign(alignment, size);
  return *pointer == nullptr ? 12 : 0;
}
// Not counted, but replaced along with the others so that blocks go back to the allocator they
// came from.
void free(void* pointer) { __libc_free(pointer); }
}
#endif

namespace {

TEST(StreamAllocation, ReadingAllocatesNothing) {
#if !ZARN_COUNT_ALLOCATIONS
  GTEST_SKIP() << "malloc belongs to AddressSanitizer here";
#else
  for (const int rate : {44100, 48000, 96000, 192000, 8000, 11025, 19982, 44101}) {
    for (const int format : {ZARN_FORMAT_S16, ZARN_FORMAT_F32}) {
      zarn_drive* drive = zarn_drive_create();
      zarn_stream* stream = nullptr;
      ASSERT_EQ(zarn_stream_create(drive, rate, format, &stream), ZARN_OK);
      // Sized for the largest draw, 4096 frames; room for floats also holds the narrower int16
      // samples.
      std::vector<float> block(4096 * ZARN_CHANNELS);
      std::mt19937 random(1);
      std::uniform_int_distribution<std::int64_t> size(64, 4096);
      // Taken once the drive, stream and block exist, so that only the lever calls and reads fall
      // inside the count.
      const long before = allocations.load();
      // Five seconds through every mode the lever reaches, and braking.
      for (std::int64_t done = 0; done < 5 * rate;) {
        const std::int64_t n = size(random);
        // At 48000 Hz the lever is -5 until frame 192000 and 6 after it; the last block may run
        // past frame 240000.
        zarn_stream_set_lever(stream, done < 4 * rate ? -5 : 6);
        ASSERT_EQ(zarn_stream_read(stream, block.data(), n), n);
        done += n;
      }
      EXPECT_EQ(allocations.load() - before, 0) << rate << " Hz, format " << format;
      zarn_stream_destroy(stream);
      zarn_drive_destroy(drive);
    }
  }
#endif
}

}  // namespace
