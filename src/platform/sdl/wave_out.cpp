// Wave-out over an SDL audio device: headers play back to back in queue
// order, and each one finished is posted to the window as MM_WOM_DONE.
#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>

#include "sdl/handle_table.hpp"
#include "sdl/layer_internal.hpp"
#include "sdl/layer_probe.hpp"

namespace zarn::platform {

namespace {

// Headers in order, linked through their lpNext as the system does: queueing
// and giving back never allocate.
class HeaderList {
 public:
  bool empty() const { return first_ == nullptr; }
  WAVEHDR* front() const { return first_; }
  void push_back(WAVEHDR* header) {
    header->lpNext = nullptr;
    (last_ == nullptr ? first_ : last_->lpNext) = header;
    last_ = header;
  }
  WAVEHDR* pop_front() {
    WAVEHDR* header = first_;
    first_ = header->lpNext;
    if (first_ == nullptr) last_ = nullptr;
    header->lpNext = nullptr;
    return header;
  }

 private:
  WAVEHDR* first_ = nullptr;
  WAVEHDR* last_ = nullptr;
};

}  // namespace

struct WaveOut {
  SDL_AudioDeviceID id = 0;  // 0 once the output is lost with no replacement
  SDL_AudioSpec spec{};      // as opened, for a replacement
  HWND window = nullptr;     // where the buffer-done messages go
  bool replacement = false;  // opened after a loss
  bool paused = false;       // by waveOutPause: writes queue without starting the device
  // The rest is shared with the audio thread, under SDL's device lock.
  HeaderList queue;
  DWORD played = 0;  // bytes of the front header already handed to the device
  std::uint64_t handed = 0;  // bytes handed to the device since the open or the last reset
  // Headers that ended in the chunk the device is playing: done once it has played,
  // at the next callback, so a refill is heard one buffer after its tick.
  HeaderList finishing;
  int chunks = 0;  // callbacks while the device worked, up to 2
  std::uint64_t underruns = 0;
};

namespace {

constexpr int kChunksPerSecond = 20;  // 50 ms device chunks: 2205 frames at 44100 frames per second

HandleTable<WaveOut> devices;

WaveOut* live(HWAVEOUT device) { return devices.find(device); }

class DeviceLock {
 public:
  explicit DeviceLock(const WaveOut& device) : id_(device.id) {
    if (id_ != 0) SDL_LockAudioDevice(id_);
  }
  ~DeviceLock() {
    if (id_ != 0) SDL_UnlockAudioDevice(id_);
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  SDL_AudioDeviceID id_;
};

// Into the slot the header's waveOutWrite kept: the message cannot be lost.
void give_back(WaveOut& device, WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  post_kept(device.window, MM_WOM_DONE, std::bit_cast<WPARAM>(&device), std::bit_cast<LPARAM>(header));
}

void give_back_all(WaveOut& device, HeaderList& headers) {
  while (!headers.empty()) give_back(device, headers.pop_front());
}

// The audio thread: copies queued headers into the device's chunk in order.
void SDLCALL play(void* userdata, Uint8* stream, int length) {
  WaveOut& device = *static_cast<WaveOut*>(userdata);
  std::span<Uint8> out(stream, static_cast<std::size_t>(length));
  // A lost device goes on calling back into a chunk nobody hears: the
  // headers wait for the replacement.
  if (SDL_GetAudioDeviceStatus(device.id) != SDL_AUDIO_PLAYING) {
    std::ranges::fill(out, Uint8{0});
    return;
  }
  device.chunks = std::min(device.chunks + 1, 2);
  give_back_all(device, device.finishing);
  while (!out.empty() && !device.queue.empty()) {
    WAVEHDR* header = device.queue.front();
    const std::size_t count = std::min<std::size_t>(header->dwBufferLength - device.played, out.size());
    std::memcpy(out.data(), header->lpData + device.played, count);
    out = out.subspan(count);
    device.played += static_cast<DWORD>(count);
    device.handed += count;
    if (device.played == header->dwBufferLength) {
      device.finishing.push_back(device.queue.pop_front());
      device.played = 0;
    }
  }
  if (!out.empty()) {
    std::ranges::fill(out, Uint8{0});
    ++device.underruns;
  }
}

// 16-bit PCM, mono or stereo, at a rate whose 50 ms chunk is a whole number of frames.
bool plays(const WAVEFORMATEX& format) {
  return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
         (format.nChannels == 1 || format.nChannels == 2) && format.nBlockAlign == format.nChannels * 2 &&
         format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign &&
         format.nSamplesPerSec % kChunksPerSecond == 0 && format.nSamplesPerSec / kChunksPerSecond <= 0xFFFF;
}

// The default output; no changes allowed: SDL converts to whatever the hardware takes.
SDL_AudioDeviceID open_default(WaveOut& device) {
  SDL_AudioSpec obtained;
  return SDL_OpenAudioDevice(nullptr, 0, &device.spec, &obtained, 0);
}

}  // namespace

void on_audio_device_removed(SDL_AudioDeviceID id) {
  const auto found = std::ranges::find_if(devices.live(), [id](const auto& each) { return each->id == id; });
  if (id == 0 || found == devices.live().end()) return;
  WaveOut& device = **found;
  // A replacement lost before its first chunk got through is no replacement:
  // opening it again would only loop.
  const bool try_again = !device.replacement || device.chunks == 2;
  SDL_CloseAudioDevice(device.id);  // its thread has ended: the lists are the GUI thread's now
  device.id = 0;
  device.chunks = 0;
  // The chunk the lost device took went with it: those headers are done.
  give_back_all(device, device.finishing);
  if (try_again) device.id = open_default(device);
  if (device.id == 0) {
    // No output any more: every header comes back, and writes fail from now on.
    give_back_all(device, device.queue);
    device.played = 0;
    return;
  }
  device.replacement = true;
  if (!device.queue.empty() && !device.paused) SDL_PauseAudioDevice(device.id, 0);
}

std::uint64_t wave_out_underruns(HWAVEOUT handle) {
  WaveOut* device = live(handle);
  if (device == nullptr) return 0;
  const DeviceLock hold(*device);
  return device->underruns;
}

}  // namespace zarn::platform

using zarn::platform::WaveOut;

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT device_id, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR,
                     DWORD open_flags) {
  using namespace zarn::platform;
  if (handle == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  if (device_id != WAVE_MAPPER && device_id != 0) return MMSYSERR_INVALHANDLE;
  if (open_flags != CALLBACK_WINDOW || callback == 0) return MMSYSERR_NOTSUPPORTED;
  if (!plays(*format)) return WAVERR_BADFORMAT;
  // Buffer-done messages need the event queue before the audio thread starts.
  if (!starts_events() || !start_sdl(SDL_INIT_AUDIO)) return MMSYSERR_NODRIVER;
  auto device = std::make_unique<WaveOut>();
  device->window = std::bit_cast<HWND>(callback);
  device->spec.freq = static_cast<int>(format->nSamplesPerSec);
  device->spec.format = AUDIO_S16LSB;
  device->spec.channels = static_cast<Uint8>(format->nChannels);
  device->spec.samples = static_cast<Uint16>(format->nSamplesPerSec / kChunksPerSecond);
  device->spec.callback = play;
  device->spec.userdata = device.get();
  device->id = open_default(*device);
  if (device->id == 0) return MMSYSERR_NODRIVER;
  *handle = devices.add(std::move(device));
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT header_size) {
  if (zarn::platform::live(handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header_size < sizeof(WAVEHDR) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT header_size) {
  if (zarn::platform::live(handle) == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header_size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT header_size) {
  using namespace zarn::platform;
  WaveOut* device = live(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header_size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  if (device->id == 0) return MMSYSERR_NODRIVER;
  if (!keep_posted_slot()) return MMSYSERR_NOMEM;
  {
    const DeviceLock hold(*device);
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    device->queue.push_back(header);
  }
  // The device starts with the first header, so nothing before it counts as a gap.
  if (!device->paused) SDL_PauseAudioDevice(device->id, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT handle) {
  using namespace zarn::platform;
  WaveOut* device = live(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  device->paused = true;
  // Under the device's lock: once it returns, no callback is under way or comes.
  if (device->id != 0) SDL_PauseAudioDevice(device->id, 1);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT handle, MMTIME* time, UINT time_size) {
  using namespace zarn::platform;
  WaveOut* device = live(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (time == nullptr || time_size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  std::uint64_t bytes = 0;
  {
    const DeviceLock hold(*device);
    bytes = device->handed;
  }
  if (time->wType == TIME_SAMPLES) {
    time->u.sample = static_cast<DWORD>(bytes / (device->spec.channels * 2u));
  } else {
    time->wType = TIME_BYTES;
    time->u.cb = static_cast<DWORD>(bytes);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
  using namespace zarn::platform;
  WaveOut* device = live(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (device->id != 0) SDL_PauseAudioDevice(device->id, 1);
  const DeviceLock hold(*device);
  give_back_all(*device, device->finishing);
  give_back_all(*device, device->queue);
  device->played = 0;
  device->handed = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
  using namespace zarn::platform;
  WaveOut* device = live(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    const DeviceLock hold(*device);
    if (!device->queue.empty() || !device->finishing.empty()) return WAVERR_STILLPLAYING;
  }
  if (device->id != 0) SDL_CloseAudioDevice(device->id);
  devices.end(device);
  return MMSYSERR_NOERROR;
}
