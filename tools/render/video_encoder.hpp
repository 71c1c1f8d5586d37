#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "synth/stream_format.hpp"

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
}

namespace zarn {

enum class VideoContainer;

// The container, the H.264 picture and the sound track, over FFmpeg's
// libraries, written to a seekable stream. The settings are fixed (x264's
// thread count among them), so the same frames and sound give the same bytes.
class VideoEncoder {
 public:
  VideoEncoder(VideoContainer container, int width, int height, int fps, std::FILE* stream);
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

  std::FILE* stream_;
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
