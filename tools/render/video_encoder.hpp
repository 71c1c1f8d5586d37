#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "render/output_file.hpp"
#include "render/picture_options.hpp"
#include "synth/stream_format.hpp"

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
}

namespace zarn {

// FFmpeg's text for one of its error codes (what av_err2str gives).
std::string ffmpeg_error_text(int error);

struct PictureFree {
  void operator()(AVFrame* picture) const;
};
using PicturePtr = std::unique_ptr<AVFrame, PictureFree>;

// The container, the H.264 picture and the sound track, over FFmpeg's
// libraries, written to a seekable file. The settings are fixed (x264's
// thread count among them), so the same frames and sound give the same bytes.
// The sound is encoded on a thread of its own; the muxer holds packets until
// it has one of each stream and writes them in time order, so the file does
// not depend on which thread is ahead.
class VideoEncoder {
 public:
  VideoEncoder(VideoContainer container, int width, int height, int fps, OutputFile& file);
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;
  ~VideoEncoder();

  // A YUV 4:2:0 frame of the encoder's size, for add_picture.
  PicturePtr allocate_picture() const;
  // The next picture, frame k of the video; the frame may be reused once this returns.
  void add_picture(AVFrame* picture);
  void add_sound(std::span<const StereoFrame> frames);
  // Drains the encoders and writes the trailer; throws OutputError.
  void finish();

 private:
  void queue_sound();
  void encode_sounds();
  void encode_sound(const std::vector<StereoFrame>& frames);
  void drain(AVCodecContext* codec, AVStream* stream, AVPacket* packet);
  void check(int result, const char* what);
  void check_codec(int result, const char* what) const;
  void check_sound();
  static int write_file(void* opaque, std::uint8_t* data, int size);
  static std::int64_t seek_file(void* opaque, std::int64_t offset, int whence);

  OutputFile& file_;
  std::exception_ptr write_failure_;  // what the file threw inside a callback from FFmpeg
  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  AVPacket* packet_ = nullptr;        // the picture's
  AVPacket* sound_packet_ = nullptr;  // the sound thread's
  AVFrame* sound_ = nullptr;
  std::vector<StereoFrame> pending_;  // sound not yet a whole codec frame
  std::int64_t pictures_ = 0;
  std::int64_t sound_frames_ = 0;

  std::mutex mux_mutex_;  // the muxer and the file, written from both threads

  // Whole codec frames of sound for the sound thread, a bounded queue.
  std::mutex sound_mutex_;
  std::condition_variable sound_ready_;
  std::condition_variable sound_taken_;
  std::deque<std::vector<StereoFrame>> sound_queue_;
  bool sound_ended_ = false;
  std::exception_ptr sound_failure_;
  std::thread sound_thread_;
};

}  // namespace zarn
