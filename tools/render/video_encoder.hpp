#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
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

// The container, the H.264 picture and the sound track, over FFmpeg's
// libraries, written to a seekable file. The settings are fixed (x264's
// thread count among them), so the same frames and sound give the same bytes.
class VideoEncoder {
 public:
  VideoEncoder(VideoContainer container, int width, int height, int fps, OutputFile& file);
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;
  ~VideoEncoder();

  // A YUV 4:2:0 frame of the encoder's size, for add_picture.
  AVFrame* allocate_picture() const;
  // The next picture, frame k of the video; the frame may be reused once this returns.
  void add_picture(AVFrame* picture);
  void add_sound(std::span<const StereoFrame> frames);
  // Drains the encoders and writes the trailer; throws OutputError.
  void finish();

 private:
  void encode_sound(int frames);
  void drain(AVCodecContext* codec, AVStream* stream);
  void check(int result, const char* what);
  static int write_file(void* opaque, std::uint8_t* data, int size);
  static std::int64_t seek_file(void* opaque, std::int64_t offset, int whence);

  OutputFile& file_;
  std::exception_ptr write_failure_;  // what the file threw inside a callback from FFmpeg
  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* sound_ = nullptr;
  std::vector<StereoFrame> pending_;  // sound not yet a whole codec frame
  std::int64_t pictures_ = 0;
  std::int64_t sound_frames_ = 0;
};

}  // namespace zarn
