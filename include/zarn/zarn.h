/* ZARN's sound core as a C library: the traction drive of an electric train
 * and the switching sound of its three-phase PWM inverter, tick by tick.
 *
 * A drive starts at standstill, lever at neutral. Each call of
 * zarn_drive_tick() is one 50 ms tick: it reads the lever position it is
 * given, picks the inverter's operating mode from the current speed, writes
 * ZARN_FRAMES_PER_TICK frames of 16-bit stereo sound at ZARN_SAMPLE_RATE and
 * advances the speed by one step. The same lever positions, tick by tick,
 * give the same samples bit for bit on every platform.
 *
 * The library keeps no mutable global state: drives are independent of each
 * other and may run on different threads at once; one drive must not be used
 * from two threads at the same time. No call throws or aborts; every failure
 * is a negative return code, with zarn_error_message() for its text. */
#ifndef ZARN_ZARN_H
#define ZARN_ZARN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(ZARN_SHARED)
#  ifdef ZARN_BUILDING
#    define ZARN_API __declspec(dllexport)
#  else
#    define ZARN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZARN_API __attribute__((visibility("default")))
#else
#  define ZARN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ZARN_SAMPLE_RATE 44100    /* frames per second */
#define ZARN_FRAMES_PER_TICK 2205 /* frames per tick: 50 ms */
#define ZARN_CHANNELS 2           /* interleaved left, right */
#define ZARN_LEVER_MIN (-5)       /* the built-in drive's full power */
#define ZARN_LEVER_MAX 6          /* its full brake; 0 is neutral in every drive */

/* The meters' full scales, in the bar positions zarn_tick_info gives. */
#define ZARN_SPEED_BAR_MAX 13000  /* speed x 100: full at speed 130 */
#define ZARN_RAMP_BAR_MAX 1500
#define ZARN_EFFORT_BAR_MAX 500   /* full brake reaches 547: the bar stands full */

/* Return codes. */
#define ZARN_OK 0
#define ZARN_ERROR_NULL (-1)      /* a required pointer was NULL */
#define ZARN_ERROR_LEVER (-2)     /* a lever position outside the drive's lever */
#define ZARN_ERROR_NO_MEMORY (-3) /* memory could not be obtained */
#define ZARN_ERROR_SCRIPT (-4)    /* a lever script that does not parse */
#define ZARN_ERROR_NO_TICK (-5)   /* the drive has not run a tick yet */
#define ZARN_ERROR_RANGE (-6)     /* an index outside what it indexes */
#define ZARN_ERROR_DEFINITION (-7) /* a drive definition that does not load */
#define ZARN_ERROR_INTERNAL (-10) /* a fault in the library: its synthesiser refused a tick's request */

typedef struct zarn_drive zarn_drive;

/* What one tick decided, as the live program's meters and the renderer's
 * trace show it. */
typedef struct zarn_tick_info {
  int64_t tick;           /* ticks run by this drive so far, counted from 1 */
  int32_t lever;          /* the position the tick ran at */
  int32_t mode;           /* 0 to -8: asynchronous step -mode; 15, 9, 5, 3, 1: synchronous pulses per cycle */
  int32_t segments;       /* carrier segments per fundamental cycle: 54 asynchronous, 2 x pulses synchronous; 0 under a free carrier (zarn_drive_carrier_hz) */
  int32_t speed_bar;      /* meter positions: speed x 100, of 13000 */
  int32_t ramp_bar;       /* of 1500, full from speed 52 upward */
  int32_t effort_bar;     /* of 500; 547 at full brake */
  double speed;           /* the speed the tick started from (its sound and meters are made from it) */
  double next_speed;      /* the speed after the tick's step */
  double fundamental_hz;  /* the fundamental frequency of the tick's sound */
  double modulation;      /* 0 up to but excluding 1 */
  double gain;            /* signed square root of the lever's effort */
  double phase;           /* the fundamental's phase, in cycles, after the tick */
  double carrier_hz;      /* the carrier's frequency: a free carrier's own, or segments x fundamental_hz where it is locked */
  int32_t silent;         /* 1 when every sample the tick wrote is 0 (the built-in at neutral, or at standstill), else 0 */
  int32_t mode_index;     /* the mode's entry: its place in [[modes]] from 0, [[braking_modes]] numbered on after them; two entries may share a mode code, never an entry */
} zarn_tick_info;

/* A new drive at standstill, or NULL when out of memory. */
ZARN_API zarn_drive* zarn_drive_create(void);

/* Drive definitions: the drive as data (see docs/drive-definitions.md).
 * zarn_drive_create() makes the built-in drive, drives/default.toml. */

#define ZARN_MAX_DEFINITION_BYTES (1 << 20) /* the longest definition the front ends read: 1 MiB */

/* A new drive at standstill from a definition's TOML text of `length` bytes
 * (no terminating NUL needed). Returns ZARN_OK with the drive in `*drive`, or
 * sets `*drive` to NULL and returns ZARN_ERROR_DEFINITION (or
 * ZARN_ERROR_NO_MEMORY, ZARN_ERROR_NULL) with, when `message` is not NULL,
 * the loader's one line "ORIGIN:LINE:COLUMN: KEY: what is wrong" in it, cut to
 * `message_size` bytes and always terminated. `origin` names the text there
 * (a file name); NULL gives "definition". */
ZARN_API int zarn_drive_create_from_definition(const char* text, size_t length, const char* origin, zarn_drive** drive,
                                               char* message, size_t message_size);

/* The drive's name and one-line description, valid as long as the drive
 * (NULL for NULL). */
ZARN_API const char* zarn_drive_name(const zarn_drive* drive);
ZARN_API const char* zarn_drive_description(const zarn_drive* drive);

/* The drive's lever: from full power, minus the powering notches (the
 * built-in's -5), to full brake, the braking notches (6). 0 for NULL. */
ZARN_API int zarn_drive_lever_min(const zarn_drive* drive);
ZARN_API int zarn_drive_lever_max(const zarn_drive* drive);

/* How the drive shows its speed: the unit ("" for none: the speed is shown
 * against the speed meter's full scale, "of 130"), the shown value per unit
 * of speed, and the speed meter's full scale in zarn_tick_info.speed_bar's
 * positions (ZARN_SPEED_BAR_MAX for the built-in). "", 0 and 0 for NULL. */
ZARN_API const char* zarn_drive_speed_unit(const zarn_drive* drive);
ZARN_API double zarn_drive_unit_per_speed(const zarn_drive* drive);
ZARN_API int32_t zarn_drive_speed_bar_max(const zarn_drive* drive);

/* The highest speed zarn_drive_set_speed() takes: the drive's gain at full
 * power times its resistance_speed, as far as its speed law can go (130 for
 * the built-in drive; 0 for NULL). */
ZARN_API double zarn_drive_speed_limit(const zarn_drive* drive);

/* Frees a drive; NULL is allowed and does nothing. */
ZARN_API void zarn_drive_destroy(zarn_drive* drive);

/* Runs one tick at lever position `lever` (zarn_drive_lever_min() to
 * zarn_drive_lever_max(); for the built-in ZARN_LEVER_MIN..ZARN_LEVER_MAX)
 * and writes ZARN_FRAMES_PER_TICK interleaved left/right frames, that is
 * 2 x ZARN_FRAMES_PER_TICK int16_t, into `frames`. Returns ZARN_OK, or a
 * negative code with nothing written and the drive unchanged. */
ZARN_API int zarn_drive_tick(zarn_drive* drive, int lever, int16_t* frames);

/* Fills `info` with what the drive's last tick decided. Returns ZARN_OK, or
 * ZARN_ERROR_NO_TICK before the first tick, or ZARN_ERROR_NULL. */
ZARN_API int zarn_drive_last_tick(const zarn_drive* drive, zarn_tick_info* info);

/* The carrier frequency of the drive's last tick in hertz, as
 * zarn_tick_info.carrier_hz: a free carrier's own, or segments x
 * fundamental_hz where the carrier is locked to the fundamental. 0 before
 * the first tick or for NULL. */
ZARN_API double zarn_drive_carrier_hz(const zarn_drive* drive);

/* The drive's words, as the program, the renderer's pictures and the page
 * show them, from its definition: UTF-8 text valid as long as the drive. The
 * examples are the built-in drive's. */

/* The notch of a lever position: "P5" .. "P1" (-5 .. -1), "N" (0), "B1" ..
 * "B6" (1 .. 6). NULL outside the drive's lever or for a NULL drive. */
ZARN_API const char* zarn_drive_notch_name(const zarn_drive* drive, int lever);

/* A mode as zarn_tick_info gives it, by name as it sounds while powering:
 * "async F4" .. "async G5" for the asynchronous steps 0 .. -8, "sync 15
 * pulses", "sync 9 pulses", "sync 5 pulses", "sync 3 pulses" and "1 pulse".
 * NULL for no such mode or a NULL drive. A coasting or braking tick in an
 * asynchronous step sounds another note (G5): the pictures name it "async "
 * and zarn_drive_sounding_note(). */
ZARN_API const char* zarn_drive_mode_name(const zarn_drive* drive, int32_t mode);

/* The note a tick in `mode` sounds at lever position `lever` where the mode's
 * fundamental is a note: "F4", "G4", "A4", "B♭4", "C5", "D5", "E♭5", "F5" or
 * "G5"; its step's own while powering (lever below 0), "G5" otherwise. NULL
 * in a synchronous mode, for no such mode, a lever outside the drive's lever
 * or a NULL drive. */
ZARN_API const char* zarn_drive_sounding_note(const zarn_drive* drive, int32_t mode, int lever);

/* The name of `mode` as a tick at lever position `lever` sounds it, as the
 * pictures and the page show it: zarn_drive_mode_name() with the note of
 * zarn_drive_sounding_note() where the mode's name holds one ("async G5" while
 * coasting in any asynchronous step, "sync 15 pulses" at any lever). NULL
 * for no such mode, a lever outside the drive's lever or a NULL drive. */
ZARN_API const char* zarn_drive_sounding_mode_name(const zarn_drive* drive, int32_t mode, int lever);

/* The same by the mode's entry (zarn_tick_info.mode_index), which names each
 * entry apart where two share a code: what the page and the pictures show.
 * NULL for no such entry, a lever outside the drive's lever or a NULL drive. */
ZARN_API const char* zarn_drive_entry_name(const zarn_drive* drive, int32_t entry, int lever);

/* Lever scripts, as zarn-render's --lever takes them: comma-separated
 * POS:DURATION steps, DURATION in ticks ("40t") or seconds ("12.5s"), after
 * any comment lines that start with '#' (a --record file's line naming its
 * drive).
 * Scripts are written in one canonical form: seconds as the shortest decimal
 * of whole ticks ("60s", "3.05s", "0.1s"), adjacent steps at one position
 * merged, for example "-5:60s,0:10s,6:30s"; every written script parses back
 * to the same ticks. A script holds 24 hours of sound at the most. */
typedef struct zarn_script zarn_script;

/* Parses `text` into `*script`. On failure returns ZARN_ERROR_SCRIPT (or
 * ZARN_ERROR_NO_MEMORY, ZARN_ERROR_NULL), sets `*script` to NULL and, when
 * `message` is not NULL, writes the renderer's one-line error into it (what
 * zarn-render prints after "--lever: ", naming the step and what is wrong,
 * control characters written as escapes such as \n and \x1b), truncated to
 * `message_size` bytes and always terminated. */
ZARN_API int zarn_script_parse(const char* text, zarn_script** script, char* message, size_t message_size);

/* zarn_script_parse for a drive's lever, whose positions it checks: the
 * built-in's -5 to 6 are what zarn_script_parse checks. */
ZARN_API int zarn_drive_script_parse(const zarn_drive* drive, const char* text, zarn_script** script, char* message,
                                     size_t message_size);

/* Frees a script; NULL is allowed and does nothing. */
ZARN_API void zarn_script_destroy(zarn_script* script);

/* The script's length in ticks (0 for NULL). */
ZARN_API int64_t zarn_script_ticks(const zarn_script* script);

/* The lever position at tick `index` (0 for the first tick) into `*lever`.
 * Returns ZARN_OK, ZARN_ERROR_RANGE past the end, or ZARN_ERROR_NULL. */
ZARN_API int zarn_script_lever(const zarn_script* script, int64_t index, int* lever);

/* Writes a script in the canonical form into `text`, as snprintf does:
 * returns the text's full length (without its NUL), writes at most
 * `size` - 1 bytes of it and a NUL when `size` is not 0; `text` may be NULL
 * when `size` is 0, to learn the length. Returns 0, the empty text, for a
 * NULL script or when out of memory. */
ZARN_API size_t zarn_script_text(const zarn_script* script, char* text, size_t size);

/* Recording lever positions tick by tick into a script. */
typedef struct zarn_recorder zarn_recorder;

/* A new, empty recorder for the built-in drive's lever
 * (ZARN_LEVER_MIN..ZARN_LEVER_MAX), or NULL when out of memory. */
ZARN_API zarn_recorder* zarn_recorder_create(void);

/* The same for a drive's lever (zarn_drive_lever_min() to
 * zarn_drive_lever_max()); NULL for a NULL drive or when out of memory. The
 * recording reads back with zarn_drive_script_parse() for that drive. */
ZARN_API zarn_recorder* zarn_drive_recorder_create(const zarn_drive* drive);

/* Frees a recorder; NULL is allowed and does nothing. */
ZARN_API void zarn_recorder_destroy(zarn_recorder* recorder);

/* Adds one tick at lever position `lever`. Returns ZARN_OK, ZARN_ERROR_LEVER
 * for a position outside the recorder's lever, ZARN_ERROR_RANGE once 24 hours are
 * recorded (the tick is not kept), ZARN_ERROR_NO_MEMORY or ZARN_ERROR_NULL;
 * on an error the recorder is unchanged. */
ZARN_API int zarn_recorder_add(zarn_recorder* recorder, int lever);

/* The ticks recorded so far (0 for NULL). */
ZARN_API int64_t zarn_recorder_ticks(const zarn_recorder* recorder);

/* The recording as a canonical script, written as zarn_script_text() does;
 * the empty text before the first tick. */
ZARN_API size_t zarn_recorder_text(const zarn_recorder* recorder, char* text, size_t size);

/* Game controllers moving the lever, in the classic joystick interface's
 * terms:
 *
 *   first axis x, x_min .. x_max        lever -5 .. 6 in 12 equal zones
 *   D-pad up, or button 5 (bit 4)       one notch toward full power
 *   D-pad down, or button 6 (bit 5)     one notch toward full brake
 *   button 1 (bit 0)                    neutral
 *
 * Only changes count: the axis moves the lever when it crosses into another
 * zone (a quarter of a zone past the boundary), a button when it is pressed,
 * the D-pad when it turns to up or down (up-left and up-right count as up).
 * A resting axis is no input, so what the keys chose stands. */
#define ZARN_BUTTON_NEUTRAL (1u << 0)
#define ZARN_BUTTON_NOTCH_UP (1u << 4)
#define ZARN_BUTTON_NOTCH_DOWN (1u << 5)
#define ZARN_POV_CENTRED 0xFFFFu  /* pov: the D-pad at rest */

/* One controller's held state: where its axis, buttons and D-pad were. */
typedef struct zarn_controller zarn_controller;

/* One poll of a controller. */
typedef struct zarn_controller_reading {
  uint32_t x;        /* the first axis */
  uint32_t x_min;    /* its range; x_max not above x_min: the device has no such axis */
  uint32_t x_max;
  uint32_t buttons;  /* bit 0 is button 1 */
  uint32_t pov;      /* the D-pad, hundredths of a degree clockwise from up; ZARN_POV_CENTRED at rest */
} zarn_controller_reading;

/* A controller not polled yet, or NULL when out of memory. Its first poll
 * only notes where the axis and buttons are; a device that goes away and
 * comes back starts again with a new one. */
ZARN_API zarn_controller* zarn_controller_create(void);

/* The same for a drive's own lever, whose notches share the axis: NULL for a
 * NULL drive or when out of memory. zarn_controller_create() maps onto the
 * built-in's ZARN_LEVER_MIN..ZARN_LEVER_MAX. */
ZARN_API zarn_controller* zarn_drive_controller_create(const zarn_drive* drive);

/* Frees a controller; NULL is allowed and does nothing. */
ZARN_API void zarn_controller_destroy(zarn_controller* controller);

/* Takes one poll, given the lever's position now. Returns 1 with `*target`
 * set to the position the lever should move to, 0 when the poll moves
 * nothing, or ZARN_ERROR_NULL, ZARN_ERROR_LEVER (the controller unchanged). */
ZARN_API int zarn_controller_update(zarn_controller* controller, const zarn_controller_reading* reading, int lever,
                                    int* target);

/* ---- The caller's speed and the stream at any sample rate ---- */

#define ZARN_ERROR_RATE (-8)      /* a sample rate outside 8000..192000, or one this build cannot give */
#define ZARN_ERROR_FORMAT (-9)    /* a sample format other than ZARN_FORMAT_S16 and ZARN_FORMAT_F32 */
#define ZARN_STREAM_RATE_MIN 8000
#define ZARN_STREAM_RATE_MAX 192000
#define ZARN_FORMAT_S16 1         /* interleaved int16_t */
#define ZARN_FORMAT_F32 2         /* interleaved float, sample / 32768 */

/* Sets the speed the drive's next tick starts from, for a program whose own
 * physics owns the speed. The tick still runs its own speed step and reports
 * it (zarn_tick_info.next_speed); the next call overwrites it. The phase is
 * kept, so the sound runs on without a click. Returns ZARN_OK, or
 * ZARN_ERROR_RANGE with nothing changed for a speed that is negative, NaN,
 * or above the drive's speed limit: the gain at full power times its
 * resistance_speed, the most its speed law can reach (130 for the built-in
 * drive, whose top speed is 129.74), up to which the loader checked every
 * mode's sound. */
ZARN_API int zarn_drive_set_speed(zarn_drive* drive, double speed);

/* A stream renders a drive's sound in blocks of any size, at any sample rate
 * from ZARN_STREAM_RATE_MIN to ZARN_STREAM_RATE_MAX, as int16 or float, and
 * runs the drive's ticks as it needs them. At ZARN_SAMPLE_RATE it passes the
 * ticks' samples through unchanged (zarn-render's bytes); at any other rate it
 * resamples them with FFmpeg's libswresample (a linear-phase filter of 16 taps
 * a phase, -6 dB at 75 % of the lower Nyquist frequency: at 48 kHz flat within
 * 0.2 dB to 14 kHz, its images 91 dB down). Reading in blocks of any size
 * gives the same samples as one long read. Builds without libswresample
 * (WebAssembly, Windows) give ZARN_SAMPLE_RATE only and refuse other rates
 * with ZARN_ERROR_RATE.
 *
 * Creating a resampling stream takes under a millisecond (it primes the
 * resampler with a second of silence); once created, reading allocates
 * nothing and takes no lock, so it may run in an audio callback. A stream and
 * its drive must be used from one thread at a time; the drive must outlive
 * the stream. */
typedef struct zarn_stream zarn_stream;

/* Creates a stream over `drive`, which the caller keeps, into `*stream`.
 * Returns ZARN_OK, or ZARN_ERROR_RATE, ZARN_ERROR_FORMAT, ZARN_ERROR_NULL,
 * ZARN_ERROR_NO_MEMORY with `*stream` set to NULL. The lever starts at
 * neutral. */
ZARN_API int zarn_stream_create(zarn_drive* drive, int sample_rate, int format, zarn_stream** stream);

/* The lever position the stream's ticks run at, from the next tick on
 * (within the drive's lever). Returns ZARN_OK, ZARN_ERROR_LEVER or
 * ZARN_ERROR_NULL. */
ZARN_API int zarn_stream_set_lever(zarn_stream* stream, int lever);

/* Writes `count` frames (2 x count samples of the stream's format) into
 * `frames`, running ticks as needed. Returns `count`, or a negative code:
 * ZARN_ERROR_NULL or ZARN_ERROR_RANGE (a negative count) with nothing read,
 * or a tick's failure (ZARN_ERROR_NO_MEMORY), the frames before it written. */
ZARN_API int64_t zarn_stream_read(zarn_stream* stream, void* frames, int64_t count);

/* The frames the stream will give before the first one made by a tick not
 * run yet: how long a lever set or zarn_drive_set_speed() now takes to be
 * heard. At other rates than ZARN_SAMPLE_RATE this includes the ticks the
 * resampler holds ahead. Negative codes as for reading. */
ZARN_API int64_t zarn_stream_latency(const zarn_stream* stream);

/* The stream's sample rate and format, as created (0 for NULL). */
ZARN_API int zarn_stream_sample_rate(const zarn_stream* stream);
ZARN_API int zarn_stream_format(const zarn_stream* stream);

/* Frees a stream, not its drive; NULL is allowed and does nothing. */
ZARN_API void zarn_stream_destroy(zarn_stream* stream);

/* ---- end of the stream ---- */

/* ---- What is heard, and the inverter's signals ---- */

/* What a drive's sound plays (its definition's [sound] source): the legs'
 * mix, the line voltages U-V and V-W, or the [motor]'s phase currents U and V. */
#define ZARN_SOURCE_LEGS 0
#define ZARN_SOURCE_LINE 1
#define ZARN_SOURCE_CURRENT 2

/* The parts of a definition's sound, as bits: the motor (its currents run,
 * for ZARN_SOURCE_CURRENT and the signals), the gear's tone and the cab (its
 * low-pass and rolling noise). */
#define ZARN_SOUND_MOTOR (1u << 0)
#define ZARN_SOUND_GEAR (1u << 1)
#define ZARN_SOUND_CAB (1u << 2)

/* The parts the drive's definition has (0 for NULL or for a drive without
 * [motor], [gear] and [cab], such as the built-in). */
ZARN_API unsigned zarn_drive_sound_parts(const zarn_drive* drive);

/* The source and the parts playing now: at first the definition's source and
 * all its parts. ZARN_SOURCE_LEGS and 0 for NULL. */
ZARN_API int zarn_drive_sound_source(const zarn_drive* drive);
ZARN_API unsigned zarn_drive_sound_playing(const zarn_drive* drive);

/* Plays `source` with the parts in `parts` from the next tick on, the drive
 * running on without a break (a part turned on starts from rest). Returns
 * ZARN_OK, or ZARN_ERROR_RANGE with nothing changed for an unknown source, a
 * part the definition lacks, or ZARN_SOURCE_CURRENT without ZARN_SOUND_MOTOR;
 * ZARN_ERROR_NULL. */
ZARN_API int zarn_drive_set_sound(zarn_drive* drive, int source, unsigned parts);

/* The inverter's signals for the frames of the last tick's sound, as
 * zarn-render --signals writes them: ZARN_FRAMES_PER_TICK frames of 6
 * floats, or 9 while the motor runs, interleaved: the legs' levels U, V, W as
 * fractions of the DC link (0 .. 1), the line voltages U-V, V-W, W-U as
 * fractions of it (-1 .. 1), then the motor's phase currents U, V, W in
 * amperes. */
#define ZARN_SIGNAL_CHANNELS 6
#define ZARN_SIGNAL_CHANNELS_MAX 9

/* The channels zarn_drive_last_signals() gives for the last tick (for the
 * next one before the first): ZARN_SIGNAL_CHANNELS, or ZARN_SIGNAL_CHANNELS_MAX
 * with the motor running; 0 for NULL. */
ZARN_API int zarn_drive_signal_channels(const zarn_drive* drive);

/* Writes the last tick's signals into `signals`, which holds `count` floats
 * (ZARN_FRAMES_PER_TICK x ZARN_SIGNAL_CHANNELS_MAX always suffice). Returns
 * the channels written, or ZARN_ERROR_NO_TICK, ZARN_ERROR_RANGE (`count`
 * too small, nothing written), ZARN_ERROR_NULL or ZARN_ERROR_NO_MEMORY.
 * The values are made again from the tick's start on each call: costly only
 * when asked for. */
ZARN_API int zarn_drive_last_signals(const zarn_drive* drive, float* signals, size_t count);

/* For views of a drive without a [motor]: the last tick's phase currents U,
 * V, W in amperes of a default load on its legs, an R-L star of 1 ohm and
 * 5 mH on 1500 V, ZARN_FRAMES_PER_TICK frames of 3 floats. The load's
 * currents carry on from this call's last tick when that was the tick
 * before, else start from rest: call it after every tick to follow them.
 * The sound is untouched. Returns ZARN_OK, or ZARN_ERROR_NO_TICK,
 * ZARN_ERROR_RANGE (`count` too small, nothing written), ZARN_ERROR_NULL or
 * ZARN_ERROR_NO_MEMORY. */
ZARN_API int zarn_drive_default_load_currents(zarn_drive* drive, float* currents, size_t count);

/* What the legs of the last tick were switched by, for views drawing it
 * behind them: ZARN_FRAMES_PER_TICK frames of ZARN_TRACE_CHANNELS floats,
 * interleaved: each leg's carrier U, V, W (-1 .. 1), a three-level leg's
 * second sub-carrier U, V, W (a two-level leg's carrier again), the
 * references U, V, W the legs are compared with (carrier-comparison models;
 * 0 for segments and angle patterns), then a locked segments mode's segment
 * under way (counted from the tick's start phase; -1 for every other model).
 * Returns ZARN_TRACE_CHANNELS, or ZARN_ERROR_NO_TICK, ZARN_ERROR_RANGE
 * (`count` too small, nothing written), ZARN_ERROR_NULL or
 * ZARN_ERROR_NO_MEMORY. Made again from the tick's start on each call. */
#define ZARN_TRACE_CHANNELS 10
ZARN_API int zarn_drive_last_carrier_trace(const zarn_drive* drive, float* trace, size_t count);

/* ---- end of what is heard ---- */

/* A short English text for a return code; never NULL. */
ZARN_API const char* zarn_error_message(int code);

/* The library's version, "MAJOR.MINOR.PATCH". */
ZARN_API const char* zarn_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_ZARN_H */
