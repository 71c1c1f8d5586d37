/* A game whose own physics owns the train's speed, playing ZARN's sound
 * through SDL's audio at whatever rate the device runs.
 *
 *   zarn_game_loop [SECONDS]    SECONDS (default 10) of full power, then the brake
 *
 * The physics runs 60 steps a second on the main thread and hands its speed
 * and lever to the drive; the audio callback only reads the stream, which
 * runs the drive's ticks as the device asks for frames. The two meet under
 * SDL's audio lock. */
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <zarn/zarn.h>

static void SDLCALL play(void* userdata, Uint8* bytes, int length) {
  zarn_stream* stream = *(zarn_stream**)userdata;
  const int64_t frames = length / (int)(ZARN_CHANNELS * sizeof(float));
  if (zarn_stream_read(stream, bytes, frames) != frames) SDL_memset(bytes, 0, (size_t)length);
}

static int fail(const char* what) {
  fprintf(stderr, "zarn_game_loop: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  if (SDL_Init(SDL_INIT_AUDIO) != 0) return fail(SDL_GetError());

  /* Floats, at the device's own rate (48 kHz asked for). It opens paused,
   * so the callback waits for the stream. */
  zarn_stream* stream = NULL;
  SDL_AudioSpec want = {0}, have;
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = ZARN_CHANNELS;
  want.samples = 512;
  want.callback = play;
  want.userdata = &stream;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) return fail(SDL_GetError());
  zarn_drive* drive = zarn_drive_create();
  if (drive == NULL) return fail(zarn_error_message(ZARN_ERROR_NO_MEMORY));
  const int code = zarn_stream_create(drive, have.freq, ZARN_FORMAT_F32, &stream);
  if (code != ZARN_OK) return fail(zarn_error_message(code));
  printf("device: %d Hz, %d frames a callback\n", have.freq, have.samples);
  SDL_PauseAudioDevice(device, 0);

  /* The game's train, its own model: 4 units/s² of traction falling off
   * toward 90, 6 units/s² of braking. */
  const int steps = (int)(seconds * 60.0);
  double speed = 0.0;
  for (int i = 0; i < steps; ++i) {
    const int braking = i >= steps * 6 / 10;
    speed = braking ? SDL_max(0.0, speed - 6.0 / 60.0) : speed + 4.0 / 60.0 * (1.0 - speed / 90.0);
    SDL_LockAudioDevice(device);
    zarn_drive_set_speed(drive, speed);
    zarn_stream_set_lever(stream, braking ? 4 : -5);
    const int64_t latency = zarn_stream_latency(stream);
    zarn_tick_info info;
    const int heard = zarn_drive_last_tick(drive, &info) == ZARN_OK;
    SDL_UnlockAudioDevice(device);
    if (i % 60 == 0) {
      printf("%3d s: speed %5.2f, heard in %4lld frames; the last tick ran from %5.2f in mode %d\n", i / 60, speed,
             (long long)latency, heard ? info.speed : 0.0, heard ? info.mode : 0);
    }
    SDL_Delay(1000 / 60);
  }
  SDL_CloseAudioDevice(device);

  zarn_tick_info last;
  const int ran = zarn_drive_last_tick(drive, &last) == ZARN_OK;
  printf("%lld ticks played\n", ran ? (long long)last.tick : 0LL);
  zarn_stream_destroy(stream);
  zarn_drive_destroy(drive);
  SDL_Quit();
  return ran ? 0 : 1;
}
