// The caller's speed and the stream, through the C interface as an embedder
// calls it, against zarn-render's own output.
#include <zarn/zarn.h>

#include <gtest/gtest.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drive/drive_model.hpp"
#include "support/builtin_drive.hpp"
#include "support/c_handles.hpp"

namespace {

using zarn::test::Drive;
using zarn::test::Stream;

// The returned handle owns the stream but not the drive. The tests declare the drive first, so it
// is destroyed after its stream.
Stream make_stream(zarn_drive* drive, int rate, int format) {
  zarn_stream* stream = nullptr;
  EXPECT_EQ(zarn_stream_create(drive, rate, format, &stream), ZARN_OK) << rate;
  return Stream(stream);
}

// zarn-render's raw output for a lever script.
std::vector<std::int16_t> render(const std::string& script) {
  // A random name keeps test processes running at the same time from reading or removing each
  // other's file.
  const auto path = std::filesystem::temp_directory_path() / ("zarn-stream-test-" + std::to_string(std::random_device{}()) + ".raw");
  const std::string command = std::string(ZARN_RENDER_EXE) + " --lever=" + script + " -o " + path.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  // Samples are taken in the host's byte order. Copying the bytes avoids reading a char buffer
  // through an int16 pointer.
  std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
  return samples;
}

// Reads `frames` frames in random blocks of 1 to 4096 frames.
template <typename Sample>
std::vector<Sample> read_in_blocks(zarn_stream* stream, std::int64_t frames, unsigned seed) {
  std::vector<Sample> samples(static_cast<std::size_t>(frames) * ZARN_CHANNELS);
  // A fixed seed repeats the same block sizes, so two streams read with one seed are read in step.
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> block(1, 4096);
  for (std::int64_t done = 0; done < frames;) {
    // The last block is cut to what is left, so the total is exactly `frames` and the write never
    // passes the end of `samples`.
    const std::int64_t n = std::min(block(random), frames - done);
    EXPECT_EQ(zarn_stream_read(stream, samples.data() + done * ZARN_CHANNELS, n), n);
    done += n;
  }
  return samples;
}

// At 44 100 Hz a game that moves the lever at tick boundaries (when the
// latency is 0) hears zarn-render's samples, in any block sizes and either format.
TEST(Stream, PassesTicksThroughAsTheRendererMakesThem) {
  // 4 + 1 + 2 seconds make 140 ticks at 20 ticks a second, so the lever changes at ticks 80 and
  // 100, the numbers used in the loop below.
  const std::string script = "-5:4s,0:1s,6:2s";
  const std::vector<std::int16_t> expected = render(script);
  ASSERT_EQ(expected.size(), std::size_t{140} * ZARN_FRAMES_PER_TICK * ZARN_CHANNELS);
  for (const int format : {ZARN_FORMAT_S16, ZARN_FORMAT_F32}) {
    Drive drive(zarn_drive_create());
    Stream stream = make_stream(drive.get(), ZARN_SAMPLE_RATE, format);
    std::vector<float> out(expected.size());
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> block(1, 4096);
    const std::int64_t frames = static_cast<std::int64_t>(expected.size()) / ZARN_CHANNELS;
    for (std::int64_t done = 0; done < frames;) {
      const std::int64_t latency = zarn_stream_latency(stream.get());
      // Latency 0 means no frame of an earlier tick is still waiting, so a lever set now governs
      // the very next frame, as it does in the renderer's script.
      if (latency == 0) {
        const std::int64_t tick = done / ZARN_FRAMES_PER_TICK;
        ASSERT_EQ(done % ZARN_FRAMES_PER_TICK, 0);
        ASSERT_EQ(zarn_stream_set_lever(stream.get(), tick < 80 ? -5 : tick < 100 ? 0 : 6), ZARN_OK);
      }
      // A read never crosses a tick boundary, or the next tick would run before its lever is set.
      // With 2205 frames to a tick, a draw of 3000 at latency 0 is cut to 2205; after a draw of
      // 1000 the latency caps the next read.
      const std::int64_t n = std::min({block(random), frames - done, latency == 0 ? ZARN_FRAMES_PER_TICK : latency});
      if (format == ZARN_FORMAT_S16) {
        std::vector<std::int16_t> chunk(static_cast<std::size_t>(n) * ZARN_CHANNELS);
        ASSERT_EQ(zarn_stream_read(stream.get(), chunk.data(), n), n);
        std::copy(chunk.begin(), chunk.end(), out.begin() + done * ZARN_CHANNELS);
      } else {
        ASSERT_EQ(zarn_stream_read(stream.get(), out.data() + done * ZARN_CHANNELS, n), n);
        // Scaling by a power of two is exact, and a float holds every int16 value, so the
        // comparison below can ask for equality instead of a tolerance.
        for (std::int64_t i = done * ZARN_CHANNELS; i < (done + n) * ZARN_CHANNELS; ++i) out[i] *= 32768.0f;
      }
      done += n;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(out[i], static_cast<float>(expected[i])) << "sample " << i << ", format " << format;
    }
  }
}

// Magnitudes in dB of a Hann-windowed stretch of one channel.
std::vector<double> spectrum_db(const std::vector<float>& samples, std::size_t first, std::size_t length) {
  // With no memory passed in, kiss_fftr allocates the configuration itself, hence the free below.
  // The real transform needs an even length; the callers pass 22050, 24000 and 48000.
  kiss_fftr_cfg config = kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr);
  std::vector<float> input(length);
  for (std::size_t i = 0; i < length; ++i) {
    // The window rises from 0 at the first sample to 1 at the middle, which keeps a strong line
    // from leaking over distant bins and hiding weak ones.
    const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(length));
    // `first` counts frames; multiplying by the channel count steps through the interleaved
    // samples and picks the first channel.
    input[i] = static_cast<float>(samples[(first + i) * ZARN_CHANNELS] * window);
  }
  std::vector<kiss_fft_cpx> bins(length / 2 + 1);
  kiss_fftr(config, input.data(), bins.data());
  kiss_fftr_free(config);
  // Divided by the length, so a line has the same level at any rate.
  std::vector<double> db(bins.size());
  const double scale = 1.0 / (static_cast<double>(length) * static_cast<double>(length));
  for (std::size_t i = 0; i < bins.size(); ++i) {
    // The small term keeps log10 away from zero: an empty bin comes out as -300 dB instead of
    // minus infinity.
    db[i] = 10 * std::log10((bins[i].r * bins[i].r + bins[i].i * bins[i].i) * scale + 1e-30);
  }
  return db;
}

// At 48 000 and 96 000 Hz, as int16 and float: random block sizes give one
// long read's samples, and the spectrum has the 44 100 Hz output's lines.
TEST(Stream, ResampledReadsAreBlockSizeIndependentAndKeepTheLines) {
  constexpr std::int64_t kSeconds = 3;
  Drive reference_drive(zarn_drive_create());
  Stream reference = make_stream(reference_drive.get(), ZARN_SAMPLE_RATE, ZARN_FORMAT_F32);
  ASSERT_EQ(zarn_stream_set_lever(reference.get(), -5), ZARN_OK);
  const std::vector<float> at_44100 = read_in_blocks<float>(reference.get(), kSeconds * ZARN_SAMPLE_RATE, 1);

  for (const int rate : {48000, 96000}) {
    for (const int format : {ZARN_FORMAT_S16, ZARN_FORMAT_F32}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, format " << format);
      auto run = [&](auto sample, unsigned seed) {
        Drive drive(zarn_drive_create());
        Stream stream = make_stream(drive.get(), rate, format);
        EXPECT_EQ(zarn_stream_sample_rate(stream.get()), rate);
        EXPECT_EQ(zarn_stream_set_lever(stream.get(), -5), ZARN_OK);
        using Sample = decltype(sample);
        if (seed != 0) return read_in_blocks<Sample>(stream.get(), kSeconds * rate, seed);
        std::vector<Sample> whole(static_cast<std::size_t>(kSeconds * rate) * ZARN_CHANNELS);
        EXPECT_EQ(zarn_stream_read(stream.get(), whole.data(), kSeconds * rate), kSeconds * rate);
        return whole;
      };
      std::vector<float> resampled;
      if (format == ZARN_FORMAT_S16) {
        const auto whole = run(std::int16_t{}, 0);
        ASSERT_EQ(run(std::int16_t{}, 2), whole);
        ASSERT_EQ(run(std::int16_t{}, 3), whole);
        for (const std::int16_t s : whole) resampled.push_back(static_cast<float>(s) / 32768.0f);
      } else {
        resampled = run(float{}, 0);
        ASSERT_EQ(run(float{}, 4), resampled);
      }

      // Half a second from 2 s on (the 9-pulse mode): 2 Hz bins at both rates.
      const std::vector<double> original = spectrum_db(at_44100, 2 * ZARN_SAMPLE_RATE, ZARN_SAMPLE_RATE / 2);
      const std::vector<double> converted = spectrum_db(resampled, static_cast<std::size_t>(2 * rate), static_cast<std::size_t>(rate / 2));
      const double top = *std::max_element(original.begin(), original.end());
      int lines = 0;
      // Lines within 50 dB of the strongest, up to 14 kHz, where the resampler is flat within 0.2 dB
      // (0.21 dB off at most here at 48 kHz, 0.003 at 96 kHz).
      for (std::size_t bin = 2; bin < 7000; ++bin) {
        const bool line = original[bin] > top - 50 && original[bin] >= original[bin - 1] && original[bin] >= original[bin + 1];
        if (!line) continue;
        ++lines;
        EXPECT_NEAR(converted[bin], original[bin], 0.5) << "the line at " << 2 * bin << " Hz";
      }
      EXPECT_GT(lines, 20);
      // Above the original's band, 22 200 Hz up, only faint images of its lines: 80 dB below the
      // strongest at 48 kHz, 51 dB at 96 kHz (the filter's 16 taps leave its top octave's images
      // there).
      const double above = *std::max_element(converted.begin() + 11100, converted.end());
      EXPECT_LT(above, top - 45);
    }
  }
}

// Lever and speed changes reach the resampled output where the latency says.
TEST(Stream, ResampledLatencyIsWhereAChangeIsHeard) {
  for (const int rate : {8000, 48000, 192000}) {
    SCOPED_TRACE(rate);
    // Two drives with the same history: whatever differs between their outputs later comes from
    // the lever change alone.
    Drive steady_drive(zarn_drive_create());
    Drive changed_drive(zarn_drive_create());
    Stream steady = make_stream(steady_drive.get(), rate, ZARN_FORMAT_F32);
    Stream changed = make_stream(changed_drive.get(), rate, ZARN_FORMAT_F32);
    ASSERT_EQ(zarn_stream_set_lever(steady.get(), -5), ZARN_OK);
    ASSERT_EQ(zarn_stream_set_lever(changed.get(), -5), ZARN_OK);
    // A third of a second is 6 2/3 ticks, so the change does not land on a tick boundary.
    const std::int64_t before = rate / 3;
    read_in_blocks<float>(steady.get(), before, 5);
    read_in_blocks<float>(changed.get(), before, 5);
    const std::int64_t latency = zarn_stream_latency(changed.get());
    EXPECT_EQ(latency, zarn_stream_latency(steady.get()));
    // Latency is in frames at the stream's own rate, so the bound below scales with it: four ticks
    // are 1600 frames at 8000 Hz.
    ASSERT_GT(latency, 0);
    // The resampler holds at most a few ticks ahead.
    EXPECT_LT(latency, 4 * ZARN_FRAMES_PER_TICK * static_cast<std::int64_t>(rate) / ZARN_SAMPLE_RATE);
    ASSERT_EQ(zarn_stream_set_lever(changed.get(), 6), ZARN_OK);
    // Reads a tenth of a second past the reported frame, leaving room for the change to show.
    const std::int64_t after = latency + rate / 10;
    const std::vector<float> a = read_in_blocks<float>(steady.get(), after, 6);
    const std::vector<float> b = read_in_blocks<float>(changed.get(), after, 6);
    // Stays at `after` when no difference is found. That is rate / 10 from the latency, beyond the
    // 3 ms allowed, so a change that is never heard fails the test.
    std::int64_t first = after;
    for (std::int64_t i = 0; i < after * ZARN_CHANNELS; ++i) {
      // The threshold passes over the faintest start of the filter's response; dividing by the
      // channel count turns the sample index into a frame.
      if (std::abs(a[i] - b[i]) > 1e-3f) {
        first = i / ZARN_CHANNELS;
        break;
      }
    }
    // Heard from the reported frame on, give or take the filter's pre-ringing
    // (17 frames at 8 kHz, 134 at 192 kHz, against up to 3 ms here).
    EXPECT_LE(std::abs(first - latency), rate * 3 / 1000) << "latency " << latency << ", first change " << first;
  }
}

TEST(Stream, RefusesWhatItCannotGive) {
  Drive drive(zarn_drive_create());
  // Starts as a non-null pointer that is never dereferenced, so the null check after the first
  // refusal shows that create cleared it.
  zarn_stream* stream = reinterpret_cast<zarn_stream*>(&drive);
  struct Case {
    zarn_drive* drive;
    int rate, format, code;
  } const cases[] = {
      {drive.get(), 7999, ZARN_FORMAT_S16, ZARN_ERROR_RATE},
      {drive.get(), 192001, ZARN_FORMAT_F32, ZARN_ERROR_RATE},
      {drive.get(), 0, ZARN_FORMAT_F32, ZARN_ERROR_RATE},
      {drive.get(), 48000, 0, ZARN_ERROR_FORMAT},
      {drive.get(), 48000, 3, ZARN_ERROR_FORMAT},
      {nullptr, 48000, ZARN_FORMAT_S16, ZARN_ERROR_NULL},
  };
  // 7999 and 192001 lie one step outside 8000 and 192000, rates that other tests here open
  // successfully.
  for (const Case& c : cases) {
    EXPECT_EQ(zarn_stream_create(c.drive, c.rate, c.format, &stream), c.code) << c.rate << " " << c.format;
    EXPECT_EQ(stream, nullptr);
  }
  EXPECT_EQ(zarn_stream_create(drive.get(), 48000, ZARN_FORMAT_S16, nullptr), ZARN_ERROR_NULL);
  // Both codes need a text of their own, different from what the unassigned code 12345 gets.
  EXPECT_STRNE(zarn_error_message(ZARN_ERROR_RATE), zarn_error_message(12345));
  EXPECT_STRNE(zarn_error_message(ZARN_ERROR_FORMAT), zarn_error_message(12345));

  Stream made = make_stream(drive.get(), 8000, ZARN_FORMAT_S16);
  std::array<std::int16_t, 2> frame{};
  EXPECT_EQ(zarn_stream_read(made.get(), frame.data(), -1), ZARN_ERROR_RANGE);
  EXPECT_EQ(zarn_stream_read(made.get(), nullptr, 1), ZARN_ERROR_NULL);
  // A null buffer is accepted when no frames are asked for, as nothing would be written to it.
  EXPECT_EQ(zarn_stream_read(made.get(), nullptr, 0), 0);
  EXPECT_EQ(zarn_stream_read(nullptr, frame.data(), 1), ZARN_ERROR_NULL);
  // One step beyond each end of the lever's range, -5 to 6.
  EXPECT_EQ(zarn_stream_set_lever(made.get(), 7), ZARN_ERROR_LEVER);
  EXPECT_EQ(zarn_stream_set_lever(made.get(), -6), ZARN_ERROR_LEVER);
  EXPECT_EQ(zarn_stream_latency(nullptr), ZARN_ERROR_NULL);
  zarn_tick_info info;
  EXPECT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_ERROR_NO_TICK) << "a refused read ran a tick";
}

// The caller's speed places the tick in the schedule's mode for it, keeps the
// phase (the sound is the core's from that speed and the running phase), and
// the drive's own step is still reported.
TEST(DriveSetSpeed, TheTickRunsFromTheCallersSpeed) {
  struct Case {
    double speed;
    int lever;
    std::int32_t mode;
  } const cases[] = {
      {0.0, -5, 0},   {1.9, -5, 0},  {2.0, -5, -1}, {3.0, -5, -2}, {7.3, -5, -8}, {8.0, 3, -8},
      {10.7, -5, 15}, {14.9, 0, 15}, {15.0, -5, 9}, {22.5, 6, 5},  {35.0, -1, 3}, {40.0, -5, 1},
      {120.0, 6, 1},
  };
  Drive drive(zarn_drive_create());
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> frames;
  ASSERT_EQ(zarn_drive_tick(drive.get(), -5, frames.data()), ZARN_OK);
  for (const Case& c : cases) {
    zarn_tick_info before;
    ASSERT_EQ(zarn_drive_last_tick(drive.get(), &before), ZARN_OK);
    ASSERT_EQ(zarn_drive_set_speed(drive.get(), c.speed), ZARN_OK);
    ASSERT_EQ(zarn_drive_tick(drive.get(), c.lever, frames.data()), ZARN_OK);
    zarn_tick_info info;
    ASSERT_EQ(zarn_drive_last_tick(drive.get(), &info), ZARN_OK);
    EXPECT_EQ(info.mode, c.mode) << "speed " << c.speed;
    EXPECT_EQ(info.speed, c.speed);

    zarn::DriveState state{c.speed, before.phase};
    std::array<zarn::StereoFrame, zarn::kFramesPerBuffer> expected;
    const zarn::DriveTick tick = zarn::test::run_drive_tick(state, c.lever, expected);
    EXPECT_EQ(std::memcmp(frames.data(), expected.data(), sizeof frames), 0) << "speed " << c.speed;
    EXPECT_EQ(info.next_speed, tick.next_speed);
    EXPECT_EQ(info.phase, state.phase);
  }
}

TEST(DriveSetSpeed, RefusesABadSpeedAndChangesNothing) {
  Drive drive(zarn_drive_create());
  Drive twin(zarn_drive_create());
  std::array<std::int16_t, ZARN_FRAMES_PER_TICK * ZARN_CHANNELS> a, b;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(zarn_drive_tick(drive.get(), -5, a.data()), ZARN_OK);
    ASSERT_EQ(zarn_drive_tick(twin.get(), -5, b.data()), ZARN_OK);
  }
  // Above the speed limit, the built-in's 130 (1 × resistance_speed), no tick was checked: 1e300 made every tick fail.
  for (const double speed : {-0.001, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), std::nextafter(130.0, 131.0), 1e300}) {
    EXPECT_EQ(zarn_drive_set_speed(drive.get(), speed), ZARN_ERROR_RANGE) << speed;
  }
  EXPECT_EQ(zarn_drive_set_speed(nullptr, 1.0), ZARN_ERROR_NULL);
  ASSERT_EQ(zarn_drive_tick(drive.get(), -5, a.data()), ZARN_OK);
  ASSERT_EQ(zarn_drive_tick(twin.get(), -5, b.data()), ZARN_OK);
  EXPECT_EQ(a, b);
  // At the limit itself every lever plays.
  EXPECT_EQ(zarn_drive_speed_limit(drive.get()), 130.0);
  EXPECT_EQ(zarn_drive_speed_limit(nullptr), 0.0);
  for (const int lever : {ZARN_LEVER_MIN, 0, ZARN_LEVER_MAX}) {
    ASSERT_EQ(zarn_drive_set_speed(drive.get(), 130.0), ZARN_OK);
    EXPECT_EQ(zarn_drive_tick(drive.get(), lever, a.data()), ZARN_OK) << lever;
  }
}

}  // namespace
