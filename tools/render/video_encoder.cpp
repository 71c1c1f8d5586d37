#include "render/video_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "render/errors.hpp"
#include "render/picture_options.hpp"

namespace zarn {

std::string ffmpeg_error_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

namespace {

constexpr int kIoBuffer = 1 << 16;  // bytes between the muxer and the stream
constexpr int kX264Threads = 8;     // fixed: x264's output depends on its thread count
constexpr const char* kX264Preset = "veryfast";
constexpr const char* kX264Quality = "20";  // constant rate factor: sharp text, small files
// For this picture, whose only motion is the spectrogram scrolling by whole pixels: whole-pixel
// motion by a diamond search (subme=0, me=dia) and 5 B-frames instead of 3, which together take
// a tenth off the CPU and 6 % off the size at 0.15 dB less PSNR (44.2 dB); the frame never cuts
// or fades, so no scene-cut detection, no weighted prediction, and a fixed B-frame pattern
// instead of one the look-ahead searches for. The look-ahead's analysis on 4 threads (fixed, as
// its output depends on the count), not 1: alone it was the busiest thread of the run (3 s of
// the 100 s video's 25 s of CPU), and on a loaded machine the slowest one sets the pace.
constexpr const char* kX264Params = "subme=0:me=dia:bframes=5:scenecut=0:weightp=0:b-adapt=0:lookahead-threads=4";
constexpr std::int64_t kAacBitRate = 192000;  // bits per second, stereo
constexpr double kSampleScale = 1.0 / 32768;  // 16-bit samples to AAC's floats in [-1, 1)
constexpr std::size_t kSoundQueue = 64;       // codec frames waiting for the sound thread: 1.5 s of AAC

AVCodecContext* open_codec(const AVCodec* codec, AVFormatContext* format, AVStream*& stream, const auto& configure,
                           AVDictionary** options) {
  if (codec == nullptr) throw OutputError("cannot write the video: this FFmpeg has no suitable encoder");
  const auto failed = [&](int error) {
    throw LibraryError(std::string("FFmpeg cannot open its ") + codec->name + " encoder: " + ffmpeg_error_text(error));
  };
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) failed(AVERROR(ENOMEM));
  configure(*context);
  if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  context->flags |= AV_CODEC_FLAG_BITEXACT;
  const int opened = avcodec_open2(context, codec, options);
  if (opened < 0) {
    avcodec_free_context(&context);
    failed(opened);
  }
  stream = avformat_new_stream(format, nullptr);
  if (stream == nullptr) {
    avcodec_free_context(&context);
    failed(AVERROR(ENOMEM));
  }
  stream->time_base = context->time_base;
  if (const int error = avcodec_parameters_from_context(stream->codecpar, context); error < 0) {
    avcodec_free_context(&context);
    failed(error);
  }
  return context;
}

}  // namespace

// FFmpeg calls these from C: what the file throws waits for FFmpeg to return.
int VideoEncoder::write_file(void* opaque, std::uint8_t* data, int size) {
  auto& encoder = *static_cast<VideoEncoder*>(opaque);
  try {
    encoder.file_.write(std::as_bytes(std::span(data, static_cast<std::size_t>(size))));
    return size;
  } catch (...) {
    encoder.write_failure_ = std::current_exception();
    return AVERROR(EIO);
  }
}

std::int64_t VideoEncoder::seek_file(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<VideoEncoder*>(opaque)->file_.fd();
  if (whence & AVSEEK_SIZE) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_size : AVERROR(errno);
  }
  const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// After a call that may have written: what the file threw comes first. The
// muxer's calls hold mux_mutex_ while both threads run.
void VideoEncoder::check(int result, const char* what) {
  if (write_failure_) std::rethrow_exception(write_failure_);
  if (result < 0) file_.fail(std::string(what) + ": " + ffmpeg_error_text(result));
}

void VideoEncoder::check_codec(int result, const char* what) const {
  if (result < 0) {
    throw LibraryError("FFmpeg failed at " + std::string(what) + " for '" + file_.name() + "': " +
                       ffmpeg_error_text(result));
  }
}

void VideoEncoder::check_sound() {
  const std::lock_guard lock(sound_mutex_);
  if (sound_failure_) std::rethrow_exception(sound_failure_);
}

VideoEncoder::VideoEncoder(VideoContainer container, int width, int height, int fps, OutputFile& file) : file_(file) {
  av_log_set_level(AV_LOG_QUIET);  // failures come out as one OutputError line
  const bool mp4 = container == VideoContainer::kMp4;
  check(avformat_alloc_output_context2(&format_, nullptr, mp4 ? "mp4" : "matroska", nullptr), "the container");
  format_->flags |= AVFMT_FLAG_BITEXACT;  // no random track identifiers, no version strings
  // Packets wait until every stream has one, however far apart in time: the
  // order written is the streams' time order, whichever thread is ahead. The
  // queues bound how far that is.
  format_->max_interleave_delta = 0;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (buffer == nullptr) throw std::bad_alloc();
  format_->pb = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, write_file, seek_file);
  if (format_->pb == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  packet_ = av_packet_alloc();
  sound_packet_ = av_packet_alloc();
  sound_ = av_frame_alloc();
  if (packet_ == nullptr || sound_packet_ == nullptr || sound_ == nullptr) throw std::bad_alloc();

  AVDictionary* x264 = nullptr;
  av_dict_set(&x264, "preset", kX264Preset, 0);
  av_dict_set(&x264, "crf", kX264Quality, 0);
  av_dict_set(&x264, "x264-params", kX264Params, 0);
  video_ = open_codec(
      avcodec_find_encoder_by_name("libx264"), format_, video_stream_,
      [&](AVCodecContext& c) {
        c.width = width;
        c.height = height;
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        c.time_base = AVRational{1, fps};
        c.framerate = AVRational{fps, 1};
        c.gop_size = 2 * fps;  // a key frame every 2 s, for seeking
        c.thread_count = kX264Threads;
        c.color_range = AVCOL_RANGE_MPEG;
        c.colorspace = AVCOL_SPC_SMPTE170M;  // the frames' conversion's matrix; sRGB's primaries and transfer
        c.color_primaries = AVCOL_PRI_BT709;
        c.color_trc = AVCOL_TRC_BT709;
      },
      &x264);
  av_dict_free(&x264);
  video_stream_->avg_frame_rate = AVRational{fps, 1};

  audio_ = open_codec(
      avcodec_find_encoder(mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_FLAC), format_, audio_stream_,
      [&](AVCodecContext& c) {
        c.sample_rate = kSampleRate;
        c.sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&c.ch_layout, 2);
        c.time_base = AVRational{1, kSampleRate};
        if (mp4) c.bit_rate = kAacBitRate;
      },
      nullptr);
  sound_->format = audio_->sample_fmt;
  sound_->sample_rate = kSampleRate;
  check(av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout), "the sound's channels");
  sound_->nb_samples = audio_->frame_size;
  check(av_frame_get_buffer(sound_, 0), "the sound's frame");
  pending_.reserve(static_cast<std::size_t>(audio_->frame_size));

  check(avformat_write_header(format_, nullptr), "the header");
  sound_thread_ = std::thread([this] { encode_sounds(); });
}

VideoEncoder::~VideoEncoder() {
  if (sound_thread_.joinable()) {
    {
      const std::lock_guard lock(sound_mutex_);
      sound_ended_ = true;
      sound_queue_.clear();
    }
    sound_ready_.notify_all();
    sound_thread_.join();
  }
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  av_frame_free(&sound_);
  av_packet_free(&packet_);
  av_packet_free(&sound_packet_);
  if (format_ != nullptr) {
    if (format_->pb != nullptr) {
      av_freep(&format_->pb->buffer);
      avio_context_free(&format_->pb);
    }
    avformat_free_context(format_);
  }
}

void PictureFree::operator()(AVFrame* picture) const { av_frame_free(&picture); }

PicturePtr VideoEncoder::allocate_picture() const {
  PicturePtr picture(av_frame_alloc());
  if (picture == nullptr) throw std::bad_alloc();
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = video_->width;
  picture->height = video_->height;
  picture->color_range = AVCOL_RANGE_MPEG;
  picture->colorspace = AVCOL_SPC_SMPTE170M;
  if (const int error = av_frame_get_buffer(picture.get(), 0); error < 0) {
    throw LibraryError("FFmpeg cannot make a " + std::to_string(picture->width) + "x" +
                       std::to_string(picture->height) + " picture: " + ffmpeg_error_text(error));
  }
  return picture;
}

void VideoEncoder::add_picture(AVFrame* picture) {
  check_sound();
  picture->pts = pictures_++;
  check_codec(avcodec_send_frame(video_, picture), "encoding a picture");
  drain(video_, video_stream_, packet_);
}

void VideoEncoder::add_sound(std::span<const StereoFrame> frames) {
  const auto size = static_cast<std::size_t>(audio_->frame_size);
  while (!frames.empty()) {
    const std::size_t take = std::min(size - pending_.size(), frames.size());
    pending_.insert(pending_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(take));
    frames = frames.subspan(take);
    if (pending_.size() == size) queue_sound();
  }
}

void VideoEncoder::queue_sound() {
  std::vector<StereoFrame> frames;
  frames.reserve(static_cast<std::size_t>(audio_->frame_size));
  frames.swap(pending_);
  {
    std::unique_lock lock(sound_mutex_);
    sound_taken_.wait(lock, [&] { return sound_queue_.size() < kSoundQueue || sound_failure_; });
    if (sound_failure_) std::rethrow_exception(sound_failure_);
    sound_queue_.push_back(std::move(frames));
  }
  sound_ready_.notify_one();
}

// The sound thread: codec frames in order until the end, then the codec's last packets.
void VideoEncoder::encode_sounds() {
  try {
    for (;;) {
      std::vector<StereoFrame> frames;
      {
        std::unique_lock lock(sound_mutex_);
        sound_ready_.wait(lock, [&] { return sound_ended_ || !sound_queue_.empty(); });
        if (sound_queue_.empty()) break;
        frames = std::move(sound_queue_.front());
        sound_queue_.pop_front();
      }
      sound_taken_.notify_one();
      encode_sound(frames);
    }
    check_codec(avcodec_send_frame(audio_, nullptr), "finishing the sound");
    drain(audio_, audio_stream_, sound_packet_);
  } catch (...) {
    const std::lock_guard lock(sound_mutex_);
    sound_failure_ = std::current_exception();
  }
  sound_taken_.notify_all();
}

void VideoEncoder::encode_sound(const std::vector<StereoFrame>& frames) {
  const auto count = static_cast<int>(frames.size());
  check_codec(av_frame_make_writable(sound_), "the sound's frame");
  sound_->nb_samples = count;
  if (audio_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
    auto* left = reinterpret_cast<float*>(sound_->data[0]);
    auto* right = reinterpret_cast<float*>(sound_->data[1]);
    for (int i = 0; i < count; ++i) {
      left[i] = static_cast<float>(frames[static_cast<std::size_t>(i)].left * kSampleScale);
      right[i] = static_cast<float>(frames[static_cast<std::size_t>(i)].right * kSampleScale);
    }
  } else {
    std::copy_n(frames.data(), count, reinterpret_cast<StereoFrame*>(sound_->data[0]));
  }
  sound_->pts = sound_frames_;
  sound_frames_ += count;
  check_codec(avcodec_send_frame(audio_, sound_), "encoding the sound");
  drain(audio_, audio_stream_, sound_packet_);
}

void VideoEncoder::drain(AVCodecContext* codec, AVStream* stream, AVPacket* packet) {
  for (;;) {
    const int received = avcodec_receive_packet(codec, packet);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    check_codec(received, "encoding");
    const std::lock_guard lock(mux_mutex_);
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    check(av_interleaved_write_frame(format_, packet), "writing");
  }
}

void VideoEncoder::finish() {
  if (!pending_.empty()) queue_sound();
  {
    const std::lock_guard lock(sound_mutex_);
    sound_ended_ = true;
  }
  sound_ready_.notify_all();
  check_codec(avcodec_send_frame(video_, nullptr), "finishing the picture");
  drain(video_, video_stream_, packet_);
  sound_thread_.join();
  check_sound();
  check(av_write_trailer(format_), "the trailer");
  avio_flush(format_->pb);
  check(format_->pb->error, "writing");
}

}  // namespace zarn
