/* Two drives at once, one on a second thread, given the same lever script:
 * their sound must be the same bit for bit. Exits 0 when it is.
 *
 *   zarn_two_drives [SCRIPT] */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zarn/zarn.h>

/* One tick's length in int16_t values, both channels counted: 2205 stereo frames make 4410, so
   tick 2 starts at sample 8820. */
enum { kSamplesPerTick = ZARN_FRAMES_PER_TICK * ZARN_CHANNELS };

/* One thread's work order and result. Both runs point at the same script, which is only read,
   while each has its own sample buffer, allocated and freed by main. */
struct run {
  const zarn_script* script;
  int16_t* samples; /* every tick's frames, one after another */
  int status;
};

/* Runs on either thread with a drive of its own. The first error ends the loop and stays in
   status, leaving the later samples unwritten. */
static void* render(void* argument) {
  struct run* run = argument;
  zarn_drive* drive = zarn_drive_create();
  run->status = drive == NULL ? ZARN_ERROR_NO_MEMORY : ZARN_OK;
  for (int64_t i = 0; i < zarn_script_ticks(run->script) && run->status == ZARN_OK; ++i) {
    int lever;
    run->status = zarn_script_lever(run->script, i, &lever);
    if (run->status == ZARN_OK) run->status = zarn_drive_tick(drive, lever, run->samples + i * kSamplesPerTick);
  }
  zarn_drive_destroy(drive);
  return NULL;
}

int main(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : "-5:40s,0:2s,6:10s";
  char message[200];
  zarn_script* script;
  if (zarn_script_parse(text, &script, message, sizeof message) != ZARN_OK) {
    fprintf(stderr, "zarn_two_drives: %s\n", message);
    return 2;
  }
  const size_t bytes = (size_t)zarn_script_ticks(script) * kSamplesPerTick * sizeof(int16_t);
  struct run runs[2] = {{script, malloc(bytes), 0}, {script, malloc(bytes), 0}};
  if (runs[0].samples == NULL || runs[1].samples == NULL) return 1;
  pthread_t other;
  if (pthread_create(&other, NULL, render, &runs[1]) != 0) return 1;
  render(&runs[0]);
  /* The join must come before runs[1] is read, since the other thread writes its status and
     samples until it returns. */
  pthread_join(other, NULL);
  int status = 0;
  for (int i = 0; i < 2; ++i) {
    if (runs[i].status != ZARN_OK) {
      fprintf(stderr, "zarn_two_drives: drive %d: %s\n", i + 1, zarn_error_message(runs[i].status));
      status = 1;
    }
  }
  /* Compared only when both runs finished, because malloc leaves any unrendered ticks
     indeterminate. */
  if (status == 0 && memcmp(runs[0].samples, runs[1].samples, bytes) != 0) {
    fprintf(stderr, "zarn_two_drives: the two drives differ\n");
    status = 1;
  }
  if (status == 0) printf("two drives, %lld ticks each: the same bits\n", (long long)zarn_script_ticks(script));
  free(runs[0].samples);
  free(runs[1].samples);
  zarn_script_destroy(script);
  return status;
}
