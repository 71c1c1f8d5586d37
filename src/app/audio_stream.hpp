#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "win32.hpp"
#include "synth/stream_format.hpp"

namespace zarn {

// Buffers circulating between the device and the tick: one plays while the
// next, already made, waits; a tick is at most 100 ms ahead of the speakers.
inline constexpr std::size_t kBufferCount = 2;

// 8820 bytes: 2205 frames, 50 ms.
inline constexpr DWORD kBufferBytes = static_cast<DWORD>(kFramesPerBuffer * sizeof(StereoFrame));
static_assert(kBufferBytes == 8820);

// Passed with every header: the header's own size, 48 bytes on 64-bit Windows,
// which rejects anything smaller (32 is the 32-bit header's size).
inline constexpr UINT kHeaderSize = static_cast<UINT>(sizeof(WAVEHDR));

// 16-bit stereo PCM at 44100 frames per second: 176400 bytes per second.
inline constexpr WAVEFORMATEX kStreamFormat{
    .wFormatTag = WAVE_FORMAT_PCM,
    .nChannels = 2,
    .nSamplesPerSec = kSampleRate,
    .nAvgBytesPerSec = kSampleRate * sizeof(StereoFrame),
    .nBlockAlign = sizeof(StereoFrame),
    .wBitsPerSample = 16,
    .cbSize = 0,
};

// The wave-out device and the two buffers circulating between it and the tick.
// A buffer belongs to the device from its waveOutWrite until its MM_WOM_DONE,
// and to the program in between. The headers stay at fixed addresses for the
// whole run because the device holds them.
struct AudioStream {
  HWAVEOUT device = nullptr;
  std::array<WAVEHDR, kBufferCount> headers{};
  std::array<std::unique_ptr<StereoFrame[]>, kBufferCount> buffers;
  // The lever position of the tick each buffer holds; none for the primed
  // silence. The buffers play in turn: oldest is the one written longest ago.
  std::array<std::optional<int>, kBufferCount> ticks{};
  std::size_t oldest = 0;
  DWORD frames_written = 0;  // modulo 2^32, as the device counts its position
};

inline AudioStream audio_stream;

// Opens the device through the wave mapper so that every finished buffer is
// posted to window as MM_WOM_DONE, then queues both buffers with silence,
// header 0 first. Throws StartupError when no device can be opened.
void open_audio_stream(HWND window);

// The tick a buffer the device gave back held, heard in full; the buffer
// holds none from now on.
std::optional<int> take_played_tick(const WAVEHDR* header);

// The buffer, holding the tick at this lever position, went to the device again.
void note_queued_tick(const WAVEHDR* header, int position);

// Pauses the device where it is and gives, oldest first, the lever positions
// of the ticks still in its buffers that it had begun to play: with those
// given back, what was heard. Empty when nothing was opened.
std::vector<int> pause_audio_stream();

// Stops the device, unprepares both headers and closes it, then frees the
// buffers. Safe after a failed or partial open.
void release_audio_stream();

// Whether a buffer-done message names the stream's own device and one of its
// two headers, and the device has given that header back: any process may
// post MM_WOM_DONE to the window.
bool is_stream_buffer(HWAVEOUT device, const WAVEHDR* header);

}  // namespace zarn
