// The stream of include/zarn/zarn.h: a drive's ticks in blocks of any size, at
// any sample rate. It is a layer over the C interface's own calls, and the
// only part of the library that resamples (with FFmpeg's libswresample, where
// the build has it). Everything is allocated at creation; reading allocates nothing.
#include <zarn/zarn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#if ZARN_HAS_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

constexpr int kTickFrames = ZARN_FRAMES_PER_TICK;

#if ZARN_HAS_SWRESAMPLE
// The resampler's filter: 16 taps a phase (at the lower of the two rates),
// its -6 dB point at 75 % of the lower rate's Nyquist frequency. At 48 kHz
// that is flat within 0.03 dB to 12 kHz and 0.2 dB to 14 kHz, -1.6 dB at
// 16 kHz, with every image and alias of a full-scale tone 91 dB down or more
// below 18 kHz (docs/embedding.md has the table). 16 taps, not the library's
// 32, are what keeps a 48 kHz stream within 2.5x the cost of a 44 100 Hz one.
constexpr int kFilterTaps = 16;
constexpr double kCutoff = 0.75;  // of the lower Nyquist frequency

struct SwrDelete {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
using Resampler = std::unique_ptr<SwrContext, SwrDelete>;

// A resampler from the ticks' int16 frames to the stream's rate and format,
// filtering in floats whatever the format; null when the library refuses.
Resampler make_resampler(int sample_rate, int format) {
  Resampler made(swr_alloc());
  if (!made) return made;
  SwrContext* c = made.get();
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  const bool set = av_opt_set_chlayout(c, "in_chlayout", &stereo, 0) >= 0 &&
                   av_opt_set_chlayout(c, "out_chlayout", &stereo, 0) >= 0 &&
                   av_opt_set_int(c, "in_sample_rate", ZARN_SAMPLE_RATE, 0) >= 0 &&
                   av_opt_set_int(c, "out_sample_rate", sample_rate, 0) >= 0 &&
                   av_opt_set_sample_fmt(c, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0) >= 0 &&
                   av_opt_set_sample_fmt(c, "out_sample_fmt",
                                         format == ZARN_FORMAT_F32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, 0) >= 0 &&
                   av_opt_set_sample_fmt(c, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0) >= 0 &&
                   av_opt_set_int(c, "filter_size", kFilterTaps, 0) >= 0 &&
                   av_opt_set_double(c, "cutoff", kCutoff, 0) >= 0 &&
                   // Every rate is a whole number of hertz: the ratio exactly, not to 2^-10.
                   av_opt_set_int(c, "exact_rational", 1, 0) >= 0;
  if (!set || swr_init(c) < 0) made.reset();
  return made;
}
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
  int tick_used = kTickFrames;  // frames of `tick` already passed on (the resampler takes a tick whole)
#if ZARN_HAS_SWRESAMPLE
  Resampler resampler;
  std::unique_ptr<unsigned char[]> output;  // resampled frames not given yet, in the stream's format
  std::size_t frame_bytes = 0;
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

#if ZARN_HAS_SWRESAMPLE
  // The resampler's ticks in, as many frames out as it has: it takes in all it is given.
  int convert(const std::int16_t* frames, int count, std::size_t& produced) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(frames);
    std::uint8_t* out = output.get();
    const int made = swr_convert(resampler.get(), &out, static_cast<int>(output_capacity), &in, count);
    if (made < 0) return ZARN_ERROR_NO_MEMORY;
    produced = static_cast<std::size_t>(made);
    return ZARN_OK;
  }

  // The resampler grows its buffers over its first calls. A second of silence
  // in ticks makes it allocate here and not while read. Its length gives a
  // whole number of output frames, and dropping those leaves the stream as if
  // it was never there.
  int prime() {
    const std::int64_t whole = ZARN_SAMPLE_RATE / std::gcd(ZARN_SAMPLE_RATE, sample_rate);
    const std::int64_t silence = (20 * kTickFrames + whole - 1) / whole * whole;
    skip = silence * sample_rate / ZARN_SAMPLE_RATE;
    const std::int16_t quiet[kTickFrames * ZARN_CHANNELS] = {};
    for (std::int64_t left = silence; left > 0;) {
      const auto n = static_cast<int>(std::min<std::int64_t>(left, kTickFrames));
      std::size_t produced = 0;
      if (const int status = convert(quiet, n, produced); status != ZARN_OK) return status;
      left -= n;
      skip -= static_cast<std::int64_t>(produced);
    }
    return ZARN_OK;
  }

  // Refills `output` once it is empty, a whole tick at a time: the resampler
  // is called the same way whatever block sizes the caller reads in, so its
  // output is the same too.
  int resample_more() {
    output_used = output_size = 0;
    while (output_size == 0) {
      if (const int status = run_tick(); status != ZARN_OK) return status;
      if (const int status = convert(tick, kTickFrames, output_size); status != ZARN_OK) return status;
      const std::size_t dropped = std::min(static_cast<std::size_t>(skip), output_size);
      skip -= static_cast<std::int64_t>(dropped);
      output_used = dropped;
      if (output_used == output_size) output_used = output_size = 0;
    }
    return ZARN_OK;
  }

  // The resampler gives the stream's own format: Sample is that.
  template <typename Sample>
  int resampled(Sample* frames, std::int64_t count) {
    for (std::int64_t done = 0; done < count;) {
      if (output_used == output_size) {
        if (const int status = resample_more(); status != ZARN_OK) return status;
      }
      const std::size_t n = std::min(static_cast<std::size_t>(count - done), output_size - output_used);
      std::memcpy(frames + done * ZARN_CHANNELS, output.get() + output_used * frame_bytes, n * frame_bytes);
      output_used += n;
      done += static_cast<std::int64_t>(n);
      frames_out += static_cast<std::int64_t>(n);
    }
    return ZARN_OK;
  }
#endif

  template <typename Sample>
  int read(Sample* frames, std::int64_t count) {
#if ZARN_HAS_SWRESAMPLE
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
#if !ZARN_HAS_SWRESAMPLE
  if (sample_rate != ZARN_SAMPLE_RATE) return ZARN_ERROR_RATE;
#endif
  std::unique_ptr<zarn_stream> made(new (std::nothrow) zarn_stream);
  if (!made) return ZARN_ERROR_NO_MEMORY;
  made->drive = drive;
  made->sample_rate = sample_rate;
  made->format = format;
#if ZARN_HAS_SWRESAMPLE
  if (sample_rate != ZARN_SAMPLE_RATE) {
    made->resampler = make_resampler(sample_rate, format);
    made->frame_bytes = ZARN_CHANNELS * (format == ZARN_FORMAT_F32 ? sizeof(float) : sizeof(std::int16_t));
    // A tick's worth of output at the rate, and room for what the resampler holds back.
    made->output_capacity = static_cast<std::size_t>(kTickFrames) * static_cast<std::size_t>(sample_rate) /
                                ZARN_SAMPLE_RATE + 1 + 4096;
    made->output.reset(new (std::nothrow) unsigned char[made->output_capacity * made->frame_bytes]);
    if (!made->resampler || !made->output) return ZARN_ERROR_NO_MEMORY;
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
