#include "app/audio_stream.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>

#include "app/startup_error.hpp"

namespace zarn {

void open_audio_stream(HWND window) {
  AudioStream& stream = audio_stream;
  if (waveOutOpen(&stream.device, WAVE_MAPPER, &kStreamFormat, std::bit_cast<DWORD_PTR>(window), 0,
                  CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
    stream.device = nullptr;
    throw StartupError("Failed to open the audio output device.");
  }
  for (std::size_t i = 0; i < stream.headers.size(); ++i) {
    stream.buffers[i] = std::make_unique<StereoFrame[]>(kFramesPerBuffer);  // zeroed: silence
    WAVEHDR& header = stream.headers[i];
    header = {};
    header.lpData = reinterpret_cast<LPSTR>(stream.buffers[i].get());
    header.dwBufferLength = kBufferBytes;
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;  // each buffer is a loop of its own, played once
    header.dwLoops = 1;
    waveOutPrepareHeader(stream.device, &header, kHeaderSize);
    waveOutWrite(stream.device, &header, kHeaderSize);
    stream.frames_written += kFramesPerBuffer;
  }
}

namespace {

std::size_t buffer_index(const WAVEHDR* header) {
  return static_cast<std::size_t>(header - audio_stream.headers.data());
}

}  // namespace

std::optional<int> take_played_tick(const WAVEHDR* header) {
  AudioStream& stream = audio_stream;
  stream.oldest = (buffer_index(header) + 1) % kBufferCount;
  return std::exchange(stream.ticks[buffer_index(header)], std::nullopt);
}

void note_queued_tick(const WAVEHDR* header, int position) {
  audio_stream.ticks[buffer_index(header)] = position;
  audio_stream.frames_written += kFramesPerBuffer;
}

std::vector<int> pause_audio_stream() {
  AudioStream& stream = audio_stream;
  std::vector<int> heard;
  if (stream.device == nullptr) return heard;
  waveOutPause(stream.device);
  MMTIME position{};
  position.wType = TIME_SAMPLES;
  if (waveOutGetPosition(stream.device, &position, sizeof(position)) != MMSYSERR_NOERROR ||
      position.wType != TIME_SAMPLES) {
    return heard;
  }
  // The frames written and not yet played are the newest ones, so the
  // difference stays right when the 32-bit count wraps (after 27 hours). A
  // buffer begun counts as heard: its first frames were.
  const DWORD unplayed = stream.frames_written - position.u.sample;
  const std::size_t unheard = std::min<std::size_t>(unplayed / kFramesPerBuffer, kBufferCount);
  for (std::size_t i = 0; i < kBufferCount - unheard; ++i) {
    if (const auto tick = stream.ticks[(stream.oldest + i) % kBufferCount]) heard.push_back(*tick);
  }
  return heard;
}

void release_audio_stream() {
  AudioStream& stream = audio_stream;
  if (stream.device != nullptr) {
    // The device gives every queued header back before it is closed, so no
    // buffer is freed while the device still holds it.
    waveOutReset(stream.device);
    for (WAVEHDR& header : stream.headers) {
      if (header.lpData != nullptr) waveOutUnprepareHeader(stream.device, &header, kHeaderSize);
    }
    waveOutClose(stream.device);
    stream.device = nullptr;
  }
  for (std::size_t i = 0; i < stream.headers.size(); ++i) {
    stream.headers[i] = {};
    stream.buffers[i].reset();
    stream.ticks[i].reset();
  }
  stream.oldest = 0;
  stream.frames_written = 0;
}

bool is_stream_buffer(HWAVEOUT device, const WAVEHDR* header) {
  const AudioStream& stream = audio_stream;
  const bool own = device != nullptr && device == stream.device &&
                   std::ranges::any_of(stream.headers, [header](const WAVEHDR& mine) { return header == &mine; });
  // The device marks a header done before it reports it and clears the mark
  // when the header is queued again, so a copy of a genuine message, sent
  // while the device still holds that buffer, is turned away too.
  return own && (header->dwFlags & WHDR_DONE) != 0;
}

}  // namespace zarn
