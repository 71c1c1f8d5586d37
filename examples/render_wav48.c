/* Renders a lever script to a 48 kHz stereo WAV of 32-bit floats through
 * ZARN's stream and libsndfile.
 *
 *   zarn_render_wav48 [SCRIPT [FILE]]    SCRIPT as zarn-render's --lever; FILE default run48.wav */
#include <sndfile.h>
#include <stdio.h>
#include <zarn/zarn.h>

#define RATE 48000
/* Fewer frames than one tick gives at this rate (2400), so each read runs
 * at most one tick and the lever is set for exactly that tick. */
#define BLOCK 256

int main(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : "-5:4s,0:1s,6:2s";
  const char* path = argc > 2 ? argv[2] : "run48.wav";
  char message[200];
  zarn_script* script;
  if (zarn_script_parse(text, &script, message, sizeof message) != ZARN_OK) {
    fprintf(stderr, "zarn_render_wav48: %s\n", message);
    return 2;
  }
  zarn_drive* drive = zarn_drive_create();
  zarn_stream* stream = NULL;
  int code = drive == NULL ? ZARN_ERROR_NO_MEMORY : zarn_stream_create(drive, RATE, ZARN_FORMAT_F32, &stream);
  if (code != ZARN_OK) {
    fprintf(stderr, "zarn_render_wav48: %s\n", zarn_error_message(code));
    return 1;
  }
  SF_INFO info = {0};
  info.samplerate = RATE;
  info.channels = ZARN_CHANNELS;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (file == NULL) {
    fprintf(stderr, "zarn_render_wav48: %s: %s\n", path, sf_strerror(NULL));
    return 1;
  }
  /* The script's ticks, as many frames as they last at 48 kHz. */
  const int64_t total = zarn_script_ticks(script) * ZARN_FRAMES_PER_TICK * RATE / ZARN_SAMPLE_RATE;
  float frames[BLOCK * ZARN_CHANNELS];
  for (int64_t done = 0; done < total && code == ZARN_OK;) {
    zarn_tick_info last;
    const int64_t next = zarn_drive_last_tick(drive, &last) == ZARN_OK ? last.tick : 0;
    /* Past the script (the resampler reads ahead) the last position holds. */
    int lever = 0;
    zarn_script_lever(script, next < zarn_script_ticks(script) ? next : zarn_script_ticks(script) - 1, &lever);
    zarn_stream_set_lever(stream, lever);
    const int64_t n = total - done < BLOCK ? total - done : BLOCK;
    const int64_t read = zarn_stream_read(stream, frames, n);
    if (read < 0) code = (int)read;
    else if (sf_writef_float(file, frames, n) != n) code = ZARN_ERROR_NO_MEMORY;
    done += n;
  }
  if (sf_close(file) != 0 || code != ZARN_OK) {
    fprintf(stderr, "zarn_render_wav48: %s\n", code != ZARN_OK ? zarn_error_message(code) : sf_strerror(NULL));
    return 1;
  }
  printf("%s: %lld frames at %d Hz\n", path, (long long)total, RATE);
  zarn_stream_destroy(stream);
  zarn_drive_destroy(drive);
  zarn_script_destroy(script);
  return 0;
}
