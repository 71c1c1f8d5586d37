// Wave-out over an SDL audio device: headers play back to back in queue
// order, and each one finished is posted to the window as MM_WOM_DONE.
#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "platform/sdl/layer_internal.hpp"
#include "platform/sdl/layer_probe.hpp"

namespace zarn::platform {

struct WaveOut {
  SDL_AudioDeviceID id = 0;
  HWND window = nullptr;  // where the buffer-done messages go
  // The rest is shared with the audio thread, under SDL's device lock.
  std::deque<WAVEHDR*> queue;
  DWORD played = 0;  // bytes of the front header already handed to the device
  // Headers that ended in the chunk the device is playing: done once it has played,
  // at the next callback, so a refill is heard one buffer after its tick.
  std::vector<WAVEHDR*> finishing;
  std::uint64_t underruns = 0;
};

namespace {

constexpr int kChunksPerSecond = 20;  // 50 ms device chunks: 2205 frames at 44100 frames per second

std::vector<std::unique_ptr<WaveOut>> open_devices;
// Closed devices keep their memory, so that no handle is ever reused and a
// buffer-done message still queued from a closed device never names a new one.
std::vector<std::unique_ptr<WaveOut>> closed_devices;

WaveOut* live(HWAVEOUT device) {
  const auto found = std::ranges::find_if(
      open_devices, [device](const std::unique_ptr<WaveOut>& each) { return each.get() == device; });
  return found == open_devices.end() ? nullptr : found->get();
}

class DeviceLock {
 public:
  explicit DeviceLock(const WaveOut& device) : id_(device.id) { SDL_LockAudioDevice(id_); }
  ~DeviceLock() { SDL_UnlockAudioDevice(id_); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  SDL_AudioDeviceID id_;
};

void give_back(WaveOut& device, WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  PostMessageA(device.window, MM_WOM_DONE, std::bit_cast<WPARAM>(&device), std::bit_cast<LPARAM>(header));
}

// The audio thread: copies queued headers into the device's chunk in order.
void SDLCALL play(void* userdata, Uint8* stream, int length) {
  WaveOut& device = *static_cast<WaveOut*>(userdata);
  for (WAVEHDR* header : device.finishing) give_back(device, header);
  device.finishing.clear();
  std::span<Uint8> out(stream, static_cast<std::size_t>(length));
  while (!out.empty() && !device.queue.empty()) {
    WAVEHDR* header = device.queue.front();
    const std::size_t count = std::min<std::size_t>(header->dwBufferLength - device.played, out.size());
    std::memcpy(out.data(), header->lpData + device.played, count);
    out = out.subspan(count);
    device.played += static_cast<DWORD>(count);
    if (device.played == header->dwBufferLength) {
      device.queue.pop_front();
      device.played = 0;
      device.finishing.push_back(header);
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

}  // namespace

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
  device->finishing.reserve(4);  // one 8820-byte header per 50 ms chunk: no allocation on the audio thread
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(format->nSamplesPerSec);
  wanted.format = AUDIO_S16LSB;
  wanted.channels = static_cast<Uint8>(format->nChannels);
  wanted.samples = static_cast<Uint16>(format->nSamplesPerSec / kChunksPerSecond);
  wanted.callback = play;
  wanted.userdata = device.get();
  SDL_AudioSpec obtained;
  // No changes allowed: SDL converts to whatever the hardware takes.
  device->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device->id == 0) return MMSYSERR_NODRIVER;
  *handle = device.get();
  open_devices.push_back(std::move(device));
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
  {
    const DeviceLock hold(*device);
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    device->queue.push_back(header);
  }
  // The device starts with the first header, so nothing before it counts as a gap.
  SDL_PauseAudioDevice(device->id, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
  using namespace zarn::platform;
  WaveOut* device = live(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  SDL_PauseAudioDevice(device->id, 1);
  const DeviceLock hold(*device);
  for (WAVEHDR* header : device->finishing) give_back(*device, header);
  for (WAVEHDR* header : device->queue) give_back(*device, header);
  device->finishing.clear();
  device->queue.clear();
  device->played = 0;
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
  SDL_CloseAudioDevice(device->id);
  const auto found = std::ranges::find_if(
      open_devices, [device](const std::unique_ptr<WaveOut>& each) { return each.get() == device; });
  closed_devices.push_back(std::move(*found));
  open_devices.erase(found);
  return MMSYSERR_NOERROR;
}
