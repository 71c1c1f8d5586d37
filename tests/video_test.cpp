#include "render/video.hpp"

#include "render/inverter_views.hpp"

#include "support/builtin_drive.hpp"
#include "support/render_process.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <map>
#include <set>
#include <string>

namespace zarn {
namespace {

using namespace test;  // the built-in's lever

// One decoded picture, rows packed without padding. Coordinates are doubles so that scaled window
// positions can be passed directly; they are cut down to whole pixels and not range-checked, so
// callers must stay inside the picture. In a picture 1280 wide, (100.7, 2.3) reads pixel 2 × 1280
// + 100 = 2660, at byte 7980.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // RGB24, row-major

  // The weights add up to 1, so the result runs from 0 for black to 255 for white, the scale of
  // the thresholds in the tests.
  double luminance(double x, double y) const {
    const std::uint8_t* p =
        &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  }
  // c is 0 for red, 1 for green and 2 for blue.
  int channel(double x, double y, int c) const {
    return rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3 +
               static_cast<std::size_t>(c)];
  }
};

// What FFmpeg's own decoders make of a file.
struct Decoded {
  int streams = 0;
  std::string video_codec, audio_codec;
  int width = 0, height = 0;
  // Zero over one rather than zero over zero, so that av_cmp_q still gives a definite "not equal"
  // when the file has no video stream.
  AVRational frame_rate{0, 1};
  std::int64_t frames = 0;
  std::int64_t sound_duration = 0;   // the container's, in frames of sound
  std::int64_t sound_decoded = 0;    // frames of sound the decoder gave
  std::vector<StereoFrame> samples;  // when the sound decodes to 16-bit samples
  // Keyed by the picture's number in display order, from 0; holds only those the caller asked for.
  std::map<std::int64_t, Picture> pictures;
};

// Decodes the whole file but converts and keeps only the pictures numbered in wanted, since each
// 1280x720 one takes 2.7 MB as RGB. A file that cannot be opened is recorded as a test failure and
// gives an empty result; ADD_FAILURE is used because the ASSERT macros cannot return from a
// function with a value.
Decoded decode(const std::filesystem::path& path, const std::set<std::int64_t>& wanted = {}) {
  Decoded out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  avformat_find_stream_info(format, nullptr);
  out.streams = static_cast<int>(format->nb_streams);
  // A negative index means the file has no such stream; the fields for it then keep their
  // defaults.
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  std::map<int, AVCodecContext*> decoders;
  for (const int index : {video, audio}) {
    if (index < 0) continue;
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
    avcodec_parameters_to_context(decoder, parameters);
    avcodec_open2(decoder, decoder->codec, nullptr);
    decoders[index] = decoder;
  }
  if (video >= 0) {
    out.video_codec = avcodec_get_name(format->streams[video]->codecpar->codec_id);
    out.width = format->streams[video]->codecpar->width;
    out.height = format->streams[video]->codecpar->height;
    out.frame_rate = format->streams[video]->avg_frame_rate;
  }
  if (audio >= 0) {
    const AVStream* stream = format->streams[audio];
    out.audio_codec = avcodec_get_name(stream->codecpar->codec_id);
    // A duration counts in the stream's own time base, so it is rescaled to units of one sound
    // frame before tests compare it.
    if (stream->duration != AV_NOPTS_VALUE) {
      out.sound_duration = av_rescale_q(stream->duration, stream->time_base, AVRational{1, kSampleRate});
    } else if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0)) {
      // Matroska keeps a track's length as text, "00:00:03.050000000".
      int hours = 0, minutes = 0;
      double seconds = 0;
      if (std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) == 3) {
        // 3.05 s × 44100 is 134505 frames. Rounding is needed because 3.05 has no exact double and
        // the product could fall just short of the whole number.
        out.sound_duration = std::llround(((hours * 60 + minutes) * 60 + seconds) * kSampleRate);
      }
    }
  }

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Empties the decoder after each packet. One packet may yield no frame, one or several, so the
  // loop runs until the decoder has nothing more to give. Pictures come out in display order,
  // whatever order they were stored in, which is what makes out.frames usable as the picture's
  // number.
  const auto take = [&](int index) {
    AVCodecContext* decoder = decoders[index];
    while (avcodec_receive_frame(decoder, frame) == 0) {
      if (index == video) {
        if (wanted.count(out.frames) != 0) {
          Picture& picture = out.pictures[out.frames];
          picture.width = frame->width;
          picture.height = frame->height;
          picture.rgb.resize(static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) * 3);
          // Source and target sizes are equal, so only the pixel format changes and each tested
          // position keeps its place.
          SwsContext* scale =
              sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                             frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
          std::uint8_t* planes[1] = {picture.rgb.data()};
          // A stride of exactly width × 3 gives the unpadded rows that Picture's indexing relies
          // on; the decoder's own rows may be padded.
          const int strides[1] = {frame->width * 3};
          sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
          sws_freeContext(scale);
        }
        ++out.frames;
      } else {
        // nb_samples counts per channel, so a left and right pair adds one.
        out.sound_decoded += frame->nb_samples;
        // This format is interleaved: the first plane holds left and right in turn, the layout of
        // StereoFrame. FLAC decodes to it here, while FFmpeg's AAC decoder gives planar floats, so
        // samples stays empty for an .mp4.
        if (frame->format == AV_SAMPLE_FMT_S16) {
          const auto* samples = reinterpret_cast<const StereoFrame*>(frame->data[0]);
          out.samples.insert(out.samples.end(), samples, samples + frame->nb_samples);
        }
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) == 0) {
    if (decoders.count(packet->stream_index) != 0) {
      avcodec_send_packet(decoders[packet->stream_index], packet);
      take(packet->stream_index);
    }
    av_packet_unref(packet);
  }
  // A null packet tells a decoder that the input has ended, and it releases the frames it was
  // holding back. Without this step the last pictures would be missing and the frame counts too
  // low.
  for (auto& [index, decoder] : decoders) {
    avcodec_send_packet(decoder, nullptr);
    take(index);
  }
  for (auto& [index, decoder] : decoders) avcodec_free_context(&decoder);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return out;
}

// A file that cannot be opened reads as an empty string, so callers check the size as well as the
// content.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Video = RenderProcess;

// The container follows from the file's extension in either case, and the sound codec from the
// container: AAC in .mp4, FLAC in .mkv.
TEST_F(Video, HasOnePictureAFrameAndTheRunsSound) {
  const struct {
    const char* options;
    const char* video_codec;
    const char* audio_codec;
    int width, height, fps;
  } kCases[] = {
      {"--video {dir}/v.mp4", "h264", "aac", 1280, 720, 30},
      {"--video {dir}/v.MKV --fps 24 --size 640x360", "h264", "flac", 640, 360, 24},
      {"--video {dir}/v.mp4 --fps 25 --size 854x480", "h264", "aac", 854, 480, 25},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    // 3.05 s: a frame count that is not a whole number of ticks' worth at 24 fps.
    ASSERT_EQ(run(std::string("--lever=-5:2s,4:21t ") + c.options), 0);
    // The run leaves a single file, so the directory listing finds it without spelling its name
    // again for each case.
    const Decoded decoded = decode(at(listing().front()));
    EXPECT_EQ(decoded.streams, 2);
    EXPECT_EQ(decoded.video_codec, c.video_codec);
    EXPECT_EQ(decoded.audio_codec, c.audio_codec);
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_EQ(av_cmp_q(decoded.frame_rate, AVRational{c.fps, 1}), 0);
    // A started picture counts as a whole one: 3.05 s make 91.5 pictures at 30 fps, hence 92, then
    // 74 at 24 fps and 77 at 25.
    EXPECT_EQ(decoded.frames, static_cast<std::int64_t>(std::ceil(3.05 * c.fps)));
    EXPECT_EQ(decoded.sound_duration, 61 * kFramesPerBuffer);
    // AAC gives whole codec frames of 1024: the last one is padded.
    EXPECT_GE(decoded.sound_decoded, 61 * kFramesPerBuffer);
    // The 134505 frames of sound fit in 132 codec frames, 135168 in all, which is inside both
    // bounds.
    EXPECT_LT(decoded.sound_decoded, 61 * kFramesPerBuffer + 1024);
    // Removed so that front() finds the next case's video and not this one.
    std::filesystem::remove(at(listing().front()));
  }
}

TEST_F(Video, LosslessSoundIsTheWavBitForBit) {
  ASSERT_EQ(run("--lever=-5:3s,0:1s,4:2s -o {dir}/s.raw --video {dir}/v.mkv"), 0);
  const Decoded decoded = decode(at("v.mkv"));
  const std::string raw = read_bytes(at("s.raw"));
  // Six seconds are 120 ticks. Both sizes are asserted before memcmp, which would otherwise read
  // past the shorter buffer.
  ASSERT_EQ(raw.size(), 120u * kFramesPerBuffer * sizeof(StereoFrame));
  ASSERT_EQ(decoded.samples.size() * sizeof(StereoFrame), raw.size());
  EXPECT_EQ(std::memcmp(decoded.samples.data(), raw.data(), raw.size()), 0);
}

// Frame k shows tick floor(k × 20 / fps): at 30 fps frame 29 is still the
// last tick of the first second, frame 30 the first of the next.
TEST_F(Video, FrameShowsTheLeverAndMetersOfTheTickSoundingThen) {
  ASSERT_EQ(run("--lever=-5:1s,3:1s,-2:1s,6:1s --video {dir}/v.mkv --trace {dir}/t.csv"), 0);
  const std::set<std::int64_t> frames{10, 29, 30, 59, 60, 89, 90, 119};
  const Decoded decoded = decode(at("v.mkv"), frames);
  const auto rows = read_trace("t.csv");
  const VideoLayout layout = video_layout(1280, 720);
  const auto x_of = [&](double window_x) { return layout.client_x + window_x * layout.window_pixel; };
  const auto y_of = [&](double window_y) { return layout.client_y + window_y * layout.window_pixel; };
  const std::array<int, 3> full_scale{kSpeedBarMax, kRampBarMax, kEffortBarMax};
  constexpr double kNamesEnd = 34;  // window pixels: the meters' names lie left of this

  for (const std::int64_t k : frames) {
    SCOPED_TRACE("frame " + std::to_string(k));
    ASSERT_EQ(decoded.pictures.count(k), 1u);
    const Picture& picture = decoded.pictures.at(k);
    const auto& row = rows[static_cast<std::size_t>(k * 20 / 30)];
    const int lever = std::stoi(row[kLever]);

    // The thumb's dark lower edge under the lever's notch, and under no other.
    for (int notch = kLeverMin; notch <= kLeverMax; ++notch) {
      double darkest = 255;
      const double thumb = VideoLayout::thumb_y(notch, kLeverMin, kLeverMax);
      for (double y = thumb + 2; y <= thumb + 7; y += 0.5) {
        darkest = std::min(darkest, picture.luminance(x_of(VideoLayout::kThumbX + 7), y_of(y)));
      }
      if (notch == lever) {
        EXPECT_LT(darkest, 130) << "no thumb at notch " << notch;
      } else if (std::abs(notch - lever) >= 2) {
        EXPECT_GT(darkest, 160) << "a thumb at notch " << notch;
      }
    }
    // Each meter filled in blue up to its position, grey beyond.
    for (std::size_t i = 0; i < 3; ++i) {
      const int position = std::stoi(row[kSpeedBar + i]);
      const double end = VideoLayout::kMeterLeft + (VideoLayout::kMeterRight - VideoLayout::kMeterLeft) *
                                                       std::min(1.0, static_cast<double>(position) / full_scale[i]);
      const double y = y_of(16.0 * static_cast<double>(i) + 8);
      if (end - 4 > kNamesEnd) {
        EXPECT_LT(picture.luminance(x_of(end - 4), y), 90) << "meter " << i << " at " << position;
        EXPECT_GT(picture.channel(x_of(end - 4), y, 2), picture.channel(x_of(end - 4), y, 0) + 30);
      }
      if (end + 4 < VideoLayout::kMeterRight && end + 4 > kNamesEnd) {
        EXPECT_GT(picture.luminance(x_of(end + 4), y), 170) << "meter " << i << " at " << position;
      }
    }
  }
}

// One job against seven: the order in which workers finish drawing must not reach the file, nor
// may anything else that varies between runs.
TEST_F(Video, TwoRendersOfAScriptAreTheSameBytes) {
  for (const char* extension : {"mp4", "mkv"}) {
    const std::string a = std::string("{dir}/a.") + extension;
    const std::string b = std::string("{dir}/b.") + extension;
    ASSERT_EQ(run("--lever=-5:4s,6:2s --jobs 1 --video " + a), 0);
    ASSERT_EQ(run("--lever=-5:4s,6:2s --jobs 7 --video " + b), 0);
    const std::string first = read_bytes(at(std::string("a.") + extension));
    // Guards the comparison below, which two unreadable files would also pass, both being empty.
    // That one compares inside EXPECT_TRUE so that a mismatch does not print whole videos.
    EXPECT_GT(first.size(), 10000u);
    EXPECT_TRUE(first == read_bytes(at(std::string("b.") + extension))) << extension;
  }
}

// The inverter's views read signals up to 9585 frames ahead of their frame:
// every frame is there, the last ones too, and the bytes are the same for any
// number of workers (and so frames in flight).
TEST_F(Video, ChosenViewsAreFrameExactForEveryJobs) {
  std::string first;
  for (const int jobs : {1, 2, 7}) {
    SCOPED_TRACE("--jobs " + std::to_string(jobs));
    const std::string name = "v" + std::to_string(jobs) + ".mkv";
    ASSERT_EQ(run("--lever=-5:3s,6:1s --views hexagon,legs --jobs " + std::to_string(jobs) + " --video {dir}/" + name),
              0);
    const std::string bytes = read_bytes(at(name));
    if (first.empty()) {
      first = bytes;
      const Decoded decoded = decode(at(name));
      EXPECT_EQ(decoded.frames, video_frame_count(80, 30));
      EXPECT_EQ(decoded.width, 1280);
    } else {
      EXPECT_TRUE(bytes == first);
    }
  }
}

// The run's own signals reach the frame: at 25 s the example's wide 3-pulse
// stage shows three pulses of each leg in the cycle the legs view draws.
TEST_F(Video, TheLegsViewOfAFrameShowsItsModesPulses) {
  ASSERT_EQ(run(std::string("--drive ") + ZARN_DRIVES_DIR + "/classic-wide-pulse.toml --lever=-5:26s --fps 1 --views legs "
                "--video {dir}/v.mkv --trace {dir}/t.csv"),
            0);
  const auto rows = read_trace("t.csv");
  ASSERT_EQ(rows[500][kSegments], "3");  // tick 501, at 25 s
  const Decoded decoded = decode(at("v.mkv"), {25});
  ASSERT_EQ(decoded.pictures.count(25), 1u);
  const Picture& picture = decoded.pictures.at(25);
  // One cell over the frame: 16 design units around it, a design unit a pixel at 1280x720.
  const ViewBox box{16, 16, 1248, 688};
  for (int leg = 0; leg < 3; ++leg) {
    SCOPED_TRACE("leg " + std::to_string(leg));
    const ViewBox row = stacked_row(box, leg);
    std::vector<bool> high;
    for (int x = static_cast<int>(row.x) + 3; x < static_cast<int>(row.x + row.w) - 3; ++x) {
      const auto white = [&](double y) { return picture.luminance(x, y) > 170; };
      const bool top = white(row.y) || white(row.y - 1);
      const bool bottom = white(row.y + row.h) || white(row.y + row.h - 1);
      if (top != bottom) high.push_back(top);
    }
    ASSERT_GT(high.size(), 100u);
    int rises = 0;
    for (std::size_t i = 1; i < high.size(); ++i) rises += high[i] && !high[i - 1] ? 1 : 0;
    if (high.front() && !high.back()) ++rises;  // a pulse cut by the cycle's start
    EXPECT_EQ(rises, 3);
  }
}

// The frames drawn at once are bounded by their memory, not by --jobs alone:
// two a worker where they are small, as few as two at the largest size.
TEST(VideoFramesInFlight, HoldAtMost512MegabytesWhateverTheJobs) {
  constexpr std::int64_t kBudget = std::int64_t{512} << 20;
  for (const auto& [width, height] : {std::pair{320, 180}, {1280, 720}, {1920, 1080}, {3840, 2160}}) {
    for (const int workers : {1, 2, 7, 15, 64, 1024}) {
      const int frames = video_frames_in_flight(width, height, workers);
      const std::int64_t pixels = std::int64_t{width} * height;
      EXPECT_GE(frames, 2) << width << "x" << height << ", " << workers;
      // Each picture in flight costs 1.5 bytes a pixel, and each worker busy with one adds a
      // canvas of 4 bytes a pixel. There are never more canvases in use than pictures, hence the
      // min.
      EXPECT_LE(frames * pixels * 3 / 2 + std::min(frames, workers) * pixels * 4, kBudget) << width << ", " << workers;
    }
  }
  // Fifteen workers get two pictures each. With 1024 the count stops at 48, where pictures and
  // canvases take about 243 million bytes, under the 537 million of the budget.
  EXPECT_EQ(video_frames_in_flight(1280, 720, 15), 30);
  EXPECT_EQ(video_frames_in_flight(1280, 720, 1024), 48);
  EXPECT_EQ(video_frames_in_flight(3840, 2160, 1), 2);
}

// A 4K video on 256 workers: the frames in flight hold a bounded share of the
// peak (x264 holds most of it, 1.1 GB); a canvas for each worker would be 8.5 GB.
TEST_F(Video, ManyJobsAtTheLargestSizeStayInBoundedMemory) {
  const pid_t pid = spawn({"--lever=-5:4s", "--size", "3840x2160", "--jobs", "256", "--video", path("big.mp4")}, {});
  // The child has to be waited for first: RUSAGE_CHILDREN covers only children already reaped. Its
  // ru_maxrss is the largest of them, not a sum, and Linux gives it in kilobytes.
  ASSERT_EQ(wait_for(pid), 0);
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
  std::printf("4K video, --jobs 256: peak resident size %.0f MB\n", peak_mb);
  EXPECT_LT(peak_mb, 3000);
}

TEST_F(Video, BadOptionsExitWithOneLineAndLeaveNoFile) {
  const struct {
    const char* arguments;
    int exit_code;
    const char* message;
  } kCases[] = {
      {"--video {dir}/v.avi", 2, "cannot tell the container of '{dir}/v.avi': use .mp4 or .mkv"},
      {"--video {dir}/v", 2, "cannot tell the container of"},
      {"-o {dir}/s.wav --video {dir}/v.mp4 --size 100x100", 2, "--size: '100x100' is not"},
      {"--video {dir}/v.mp4 --size 1281x720", 2, "--size: '1281x720' is not WIDTHxHEIGHT, even"},
      {"--video {dir}/v.mp4 --size 7680x4320", 2, "--size"},
      {"--video {dir}/v.mp4 --size wide", 2, "--size"},
      {"--video {dir}/v.mp4 --fps 0", 2, "--fps: 0 is not from 1 to 120"},
      {"-o {dir}/s.wav --video {dir}/v.mkv --fps 121", 2, "--fps: 121"},
      {"--plot {dir}/p.jpg", 2, "--plot: '{dir}/p.jpg' is not a .png file"},
      {"--plot {dir}/p.png --plot-size 100x50", 2, "--plot-size"},
      {"--plot {dir}/p.png --plot-scale cubic", 2, "--plot-scale: 'cubic' is neither linear nor log"},
      {"--plot {dir}/p.png --plot-hz 0:30000", 2, "--plot-hz"},
      {"--plot {dir}/p.png --plot-hz 400:100", 2, "--plot-hz"},
      {"--plot {dir}/p.png --plot-hz 1e-300:1e-299", 2, "--plot-hz: '1e-300:1e-299' is narrower than 1 Hz"},
      {"--plot {dir}/p.png --plot-hz 0:1e-12", 2, "too narrow to draw"},
      {"--plot {dir}/p.png --plot-hz 22049.5:22050", 2, "too narrow to draw"},
      // Sides past an int's range, which once wrapped around to a size in range.
      {"--video {dir}/v.mp4 --size 4294968576x720", 2, "--size: '4294968576x720' is not"},
      {"--plot {dir}/p.png --plot-size 4294968896x4294967696", 2, "--plot-size: '4294968896x4294967696' is not"},
      {"--video {dir}/v.mp4 --size 1280x720x", 2, "--size"},
      {"--video {dir}/v.mp4 --size 1280x", 2, "--size"},
      {"--fps 4294967326 --video {dir}/v.mp4", 2, "--fps"},
      {"--plot {dir}/p.png --plot-scale log --plot-hz 0:5000", 2, "the log scale needs a LOW above 0"},
      {"--lever=-5:1s", 2, "nothing to write"},
      {"--lever=-5:1s --video {dir}/missing/v.mp4", 1, "cannot write '{dir}/missing/v.mp4'"},
      {"--lever=-5:1s --plot {dir}/missing/p.png", 1, "cannot write '{dir}/missing/p.png'"},
      {"--lever=-5:1s -o {dir}/s.wav --plot {dir}/p.png --video {dir}/missing/v.mkv", 1, "cannot write"},
      {"--lever=-5:1s --trace {dir}/v.mp4 --video {dir}/v.mp4", 2, "--trace and --video"},
      {"--video {dir}/v.mp4 --views legs,scopes", 2,
       "--views: 'scopes' is not a view: legs, line, current, hexagon, spectrum, scope, spectrogram or meters"},
      {"--video {dir}/v.mp4 --views legs,,line", 2, "--views: '' is not a view"},
      {"--video {dir}/v.mp4 --views hexagon,legs,hexagon", 2, "--views: 'hexagon' twice"},
      {"-o {dir}/s.wav --views legs", 2, "--views lays out the video's panels: give --video FILE"},
  };
  for (const auto& c : kCases) {
    std::string message = c.message;
    for (std::size_t at; (at = message.find("{dir}")) != std::string::npos;) message.replace(at, 5, dir_.string());
    std::string output;
    EXPECT_EQ(run(c.arguments, &output), c.exit_code) << c.arguments;
    EXPECT_NE(output.find(message), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_TRUE(listing().empty()) << c.arguments;
  }
}

// FFmpeg cannot give the second picture of those the video holds (its third
// buffer: the sound's frame takes the first): the run ends with one line and no
// file, and the first picture goes back (under the sanitizers a leak would end
// it with LeakSanitizer's exit code instead).
TEST_F(Video, APictureFFmpegCannotMakeEndsTheRunWithOneLine) {
  std::string output;
  // The library is preloaded ahead of the sanitizer's runtime, which AddressSanitizer refuses
  // unless verify_asan_link_order is 0. Expecting exactly 1 tells an orderly failure from a
  // sanitizer report.
  EXPECT_EQ(run_after(std::string("LD_PRELOAD=") + PICTURE_FAULT_LIB +
                          " ZARN_FAIL_PICTURE=3 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 ",
                      "--lever=-5:1s --video {dir}/v.mp4", &output),
            1);
  EXPECT_NE(output.find("FFmpeg cannot make a 1280x720 picture: Cannot allocate memory"), std::string::npos)
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_TRUE(listing().empty());
}

// Ctrl-C while the video is being encoded: nothing is left, neither the video nor the sound beside it.
TEST_F(Video, AnInterruptedRenderLeavesNoFile) {
  // Both paths are built before the fork, so the child only has to call execl.
  const std::string video = at("v.mp4").string();
  const std::string sound = at("s.wav").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ten minutes of script make 18000 pictures, enough to keep the encoder busy when the signal
    // arrives.
    execl(ZARN_RENDER_EXE, ZARN_RENDER_EXE, "--lever=-5:600s", "--video", video.c_str(), "-o", sound.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the test program's own cleanup in
    // the copied process, and 127 then fails the exit code check.
    _exit(127);
  }
  // Wait until the staged video has its first bytes, so the encoder is under way.
  const auto started = std::chrono::steady_clock::now();
  // The video grows under a temporary name beginning with v.mp4.partial, so a non-empty file of
  // that name shows that output has begun.
  const auto writing = [&] {
    for (const std::string& name : listing()) {
      if (name.starts_with("v.mp4.partial") && std::filesystem::file_size(at(name)) > 0) return true;
    }
    return false;
  };
  while (!writing() && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An EXPECT and not an ASSERT: the test must go on to signal and reap the child even when the
  // wait ran out.
  EXPECT_TRUE(writing());
  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The renderer must catch the signal, remove its files and exit by itself with 128 + 2 = 130.
  // Killed outright by SIGINT, it would not count as exited and could not have cleaned up.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_TRUE(listing().empty());
}

}  // namespace
}  // namespace zarn
