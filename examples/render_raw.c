/* Renders a lever script through ZARN's C interface alone, as headerless
 * signed 16-bit stereo at 44100 frames per second in the machine's byte order
 * (zarn-render's .raw on little-endian machines).
 *
 *   zarn_render_raw [SCRIPT [FILE]]    SCRIPT as zarn-render's --lever; FILE or standard output */
#include <stdio.h>
#include <zarn/zarn.h>

int main(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : "-5:4s,0:1s,6:2s";
  char message[200];
  zarn_script* script;
  if (zarn_script_parse(text, &script, message, sizeof message) != ZARN_OK) {
    fprintf(stderr, "zarn_render_raw: %s\n", message);
    return 2;
  }
  FILE* out = argc > 2 ? fopen(argv[2], "wb") : stdout;
  zarn_drive* drive = zarn_drive_create();
  if (out == NULL || drive == NULL) {
    fprintf(stderr, "zarn_render_raw: cannot open the output or create a drive\n");
    return 1;
  }
  int16_t frames[ZARN_FRAMES_PER_TICK * ZARN_CHANNELS];
  int status = 0;
  for (int64_t i = 0; i < zarn_script_ticks(script) && status == 0; ++i) {
    int lever;
    int code = zarn_script_lever(script, i, &lever);
    if (code == ZARN_OK) code = zarn_drive_tick(drive, lever, frames);
    if (code != ZARN_OK) {
      fprintf(stderr, "zarn_render_raw: %s\n", zarn_error_message(code));
      status = 1;
    } else if (fwrite(frames, sizeof frames, 1, out) != 1) {
      fprintf(stderr, "zarn_render_raw: write failed\n");
      status = 1;
    }
  }
  zarn_drive_destroy(drive);
  zarn_script_destroy(script);
  if (out != stdout && fclose(out) != 0) status = 1;
  return status;
}
