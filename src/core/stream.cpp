// The stream of include/zarn/zarn.h: a drive's ticks in blocks of any size, at
// any sample rate. It is a layer over the C interface's own calls, and the
// only part of the library that resamples (with libsoxr, where the build has
// it). Everything is allocated at creation; reading allocates nothing.
#include <zarn/zarn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#if ZARN_HAS_SOXR
#include <soxr.h>
#endif

namespace {

constexpr int kTickFrames = ZARN_FRAMES_PER_TICK;

#if ZARN_HAS_SOXR
// Resampled floats back to int16, rounded to nearest and clipped.
std::int16_t to_int16(float sample) {
  const long rounded = std::lrint(static_cast<double>(sample) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(rounded, -32768L, 32767L));
}

struct SoxrDelete {
  void operator()(soxr_t soxr) const { soxr_delete(soxr); }
};
using Resampler = std::unique_ptr<soxr, SoxrDelete>;
#endif

float to_float(std::int16_t sample) { return static_cast<float>(sample) / 32768.0f; }

}  // namespace

struct zarn_stream {
  zarn_drive* drive = nullptr;
  int sample_rate = ZARN_SAMPLE_RATE;
  int format = ZARN_FORMAT_S16;
  int lever = 0;
  std::int64_t ticks = 0;       // ticks this stream has run
  std::int64_t frames_out = 0;  // frames it has given
  std::int16_t tick[kTickFrames * ZARN_CHANNELS] = {};
  int tick_used = kTickFrames;  // frames of `tick` already passed on (or resampled)
#if ZARN_HAS_SOXR
  Resampler resampler;
  std::unique_ptr<float[]> input;   // the current tick as floats, for the resampler
  std::unique_ptr<float[]> output;  // resampled frames not given yet
  std::size_t output_capacity = 0;  // in frames
  std::size_t output_used = 0;
  std::size_t output_size = 0;
  std::int64_t skip = 0;  // output frames of the priming silence still to drop
#endif

  // Runs the next tick into `tick`.
  int run_tick() {
    if (const int status = zarn_drive_tick(drive, lever, tick); status != ZARN_OK) return status;
    ++ticks;
    tick_used = 0;
    return ZARN_OK;
  }

  template <typename Sample>
  int pass_through(Sample* frames, std::int64_t count) {
    for (std::int64_t done = 0; done < count;) {
      if (tick_used == kTickFrames) {
        if (const int status = run_tick(); status != ZARN_OK) return status;
      }
      const std::int64_t n = std::min<std::int64_t>(count - done, kTickFrames - tick_used);
      const std::int16_t* from = tick + static_cast<std::ptrdiff_t>(tick_used) * ZARN_CHANNELS;
      Sample* to = frames + done * ZARN_CHANNELS;
      if constexpr (sizeof(Sample) == sizeof(std::int16_t)) {
        std::memcpy(to, from, static_cast<std::size_t>(n) * ZARN_CHANNELS * sizeof(std::int16_t));
      } else {
        for (std::int64_t i = 0; i < n * ZARN_CHANNELS; ++i) to[i] = to_float(from[i]);
      }
      tick_used += static_cast<int>(n);
      done += n;
      frames_out += n;
    }
    return ZARN_OK;
  }

#if ZARN_HAS_SOXR
  // soxr sets up its filters and grows its buffers over its first samples.
  // A second of silence (eight ticks still left 19 982 Hz growing) makes it
  // allocate here and not while read. Its length gives a whole number of
  // output frames, and dropping those leaves the stream as if it was never there.
  int prime() {
    const std::int64_t whole = ZARN_SAMPLE_RATE / std::gcd(ZARN_SAMPLE_RATE, sample_rate);
    const std::int64_t silence = (20 * kTickFrames + whole - 1) / whole * whole;
    skip = silence * sample_rate / ZARN_SAMPLE_RATE;
    std::fill_n(input.get(), kTickFrames * ZARN_CHANNELS, 0.0f);
    for (std::int64_t left = silence; left > 0;) {
      std::size_t consumed = 0;
      std::size_t produced = 0;
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kTickFrames));
      if (soxr_process(resampler.get(), input.get(), n, &consumed, output.get(), output_capacity, &produced) != nullptr) {
        return ZARN_ERROR_NO_MEMORY;
      }
      left -= static_cast<std::int64_t>(consumed);
      skip -= static_cast<std::int64_t>(produced);
    }
    return ZARN_OK;
  }

  // Refills `output` once it is empty. The resampler is called the same way
  // whatever block sizes the caller reads in, so its output is the same too.
  int resample_more() {
    output_used = output_size = 0;
    while (output_size == 0) {
      if (tick_used == kTickFrames) {
        if (const int status = run_tick(); status != ZARN_OK) return status;
        for (int i = 0; i < kTickFrames * ZARN_CHANNELS; ++i) input[static_cast<std::size_t>(i)] = to_float(tick[i]);
      }
      std::size_t consumed = 0;
      const float* from = input.get() + static_cast<std::ptrdiff_t>(tick_used) * ZARN_CHANNELS;
      if (soxr_process(resampler.get(), from, static_cast<std::size_t>(kTickFrames - tick_used), &consumed,
                       output.get(), output_capacity, &output_size) != nullptr) {
        return ZARN_ERROR_NO_MEMORY;
      }
      tick_used += static_cast<int>(consumed);
      const std::size_t dropped = std::min(static_cast<std::size_t>(skip), output_size);
      skip -= static_cast<std::int64_t>(dropped);
      output_used = dropped;
      if (output_used == output_size) output_used = output_size = 0;
    }
    return ZARN_OK;
  }

  template <typename Sample>
  int resampled(Sample* frames, std::int64_t count) {
    for (std::int64_t done = 0; done < count;) {
      if (output_used == output_size) {
        if (const int status = resample_more(); status != ZARN_OK) return status;
      }
      const std::size_t n = std::min(static_cast<std::size_t>(count - done), output_size - output_used);
      const float* from = output.get() + output_used * ZARN_CHANNELS;
      Sample* to = frames + done * ZARN_CHANNELS;
      if constexpr (sizeof(Sample) == sizeof(float)) {
        std::memcpy(to, from, n * ZARN_CHANNELS * sizeof(float));
      } else {
        for (std::size_t i = 0; i < n * ZARN_CHANNELS; ++i) to[i] = to_int16(from[i]);
      }
      output_used += n;
      done += static_cast<std::int64_t>(n);
      frames_out += static_cast<std::int64_t>(n);
    }
    return ZARN_OK;
  }
#endif

  template <typename Sample>
  int read(Sample* frames, std::int64_t count) {
#if ZARN_HAS_SOXR
    if (resampler) return resampled(frames, count);
#endif
    return pass_through(frames, count);
  }
};

extern "C" {

int zarn_stream_create(zarn_drive* drive, int sample_rate, int format, zarn_stream** stream) {
  if (stream != nullptr) *stream = nullptr;
  if (drive == nullptr || stream == nullptr) return ZARN_ERROR_NULL;
  if (sample_rate < ZARN_STREAM_RATE_MIN || sample_rate > ZARN_STREAM_RATE_MAX) return ZARN_ERROR_RATE;
  if (format != ZARN_FORMAT_S16 && format != ZARN_FORMAT_F32) return ZARN_ERROR_FORMAT;
#if !ZARN_HAS_SOXR
  if (sample_rate != ZARN_SAMPLE_RATE) return ZARN_ERROR_RATE;
#endif
  std::unique_ptr<zarn_stream> made(new (std::nothrow) zarn_stream);
  if (!made) return ZARN_ERROR_NO_MEMORY;
  made->drive = drive;
  made->sample_rate = sample_rate;
  made->format = format;
#if ZARN_HAS_SOXR
  if (sample_rate != ZARN_SAMPLE_RATE) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the caller's, never a pool of soxr's own.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    made->resampler.reset(soxr_create(ZARN_SAMPLE_RATE, sample_rate, ZARN_CHANNELS, &error, &io, &quality, &runtime));
    // A tick's worth of output at the rate, and room for the resampler's bursts.
    made->output_capacity = static_cast<std::size_t>(kTickFrames) * static_cast<std::size_t>(sample_rate) /
                                ZARN_SAMPLE_RATE + 1 + 4096;
    made->input.reset(new (std::nothrow) float[kTickFrames * ZARN_CHANNELS]);
    made->output.reset(new (std::nothrow) float[made->output_capacity * ZARN_CHANNELS]);
    if (error != nullptr || !made->resampler || !made->input || !made->output) return ZARN_ERROR_NO_MEMORY;
    if (made->prime() != ZARN_OK) return ZARN_ERROR_NO_MEMORY;
  }
#endif
  // The synthesiser builds its pulse tables on the first tick of the process:
  // a scratch drive's tick does that here rather than in the first read.
  {
    std::unique_ptr<zarn_drive, void (*)(zarn_drive*)> scratch(zarn_drive_create(), zarn_drive_destroy);
    if (!scratch || zarn_drive_tick(scratch.get(), 0, made->tick) != ZARN_OK) return ZARN_ERROR_NO_MEMORY;
  }
  *stream = made.release();
  return ZARN_OK;
}

int zarn_stream_set_lever(zarn_stream* stream, int lever) {
  if (stream == nullptr) return ZARN_ERROR_NULL;
  if (lever < zarn_drive_lever_min(stream->drive) || lever > zarn_drive_lever_max(stream->drive)) {
    return ZARN_ERROR_LEVER;
  }
  stream->lever = lever;
  return ZARN_OK;
}

int64_t zarn_stream_read(zarn_stream* stream, void* frames, int64_t count) {
  if (stream == nullptr || (frames == nullptr && count != 0)) return ZARN_ERROR_NULL;
  if (count < 0) return ZARN_ERROR_RANGE;
  const int status = stream->format == ZARN_FORMAT_S16 ? stream->read(static_cast<std::int16_t*>(frames), count)
                                                       : stream->read(static_cast<float*>(frames), count);
  return status == ZARN_OK ? count : status;
}

int64_t zarn_stream_latency(const zarn_stream* stream) {
  if (stream == nullptr) return ZARN_ERROR_NULL;
  // Output frame n sounds input time n x 44100 / rate (the resampler keeps
  // its filter's delay out of the output), so the next tick's first frame
  // comes out at ceil(ticks x 2205 x rate / 44100).
  const std::int64_t input_frames = stream->ticks * kTickFrames;
  const std::int64_t next_tick_out = (input_frames * stream->sample_rate + ZARN_SAMPLE_RATE - 1) / ZARN_SAMPLE_RATE;
  return std::max<std::int64_t>(0, next_tick_out - stream->frames_out);
}

int zarn_stream_sample_rate(const zarn_stream* stream) { return stream == nullptr ? 0 : stream->sample_rate; }

int zarn_stream_format(const zarn_stream* stream) { return stream == nullptr ? 0 : stream->format; }

void zarn_stream_destroy(zarn_stream* stream) { delete stream; }

}  // extern "C"
