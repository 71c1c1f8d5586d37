// The sound core in JavaScript's hands: a thin layer over the C interface of
// include/zarn/zarn.h, compiled by Emscripten. It is the npm package "zarn"
// (its main module) and is used alike by the page, the audio worklet, the WAV
// worker and the Node checks; none of them simulates anything itself.
import createZarn from './zarn.js';

import {
  CONTROLLER_READING, ERROR_DEFINITION, ERROR_NO_MEMORY, ERROR_NO_TICK, ERROR_NULL, ERROR_RANGE, ERROR_SCRIPT, FORMAT_F32,
  FORMAT_S16, EFFORT_BAR_MAX, FRAMES_PER_TICK, RAMP_BAR_MAX, SAMPLE_RATE, TICK_INFO, TRACE_CHANNELS,
} from './zarn-abi.js';

// The header's constants (zarn-abi.js is written from include/zarn/zarn.h).
export {
  ERROR_RANGE, FORMAT_F32, FORMAT_S16, FRAMES_PER_TICK, LEVER_MAX, LEVER_MIN, MAX_DEFINITION_BYTES, POV_CENTRED,
  SAMPLE_RATE, SIGNAL_CHANNELS, SIGNAL_CHANNELS_MAX, SOUND_CAB, SOUND_GEAR, SOUND_MOTOR, SOURCE_CURRENT, SOURCE_LEGS,
  SOURCE_LINE, TRACE_CHANNELS,
} from './zarn-abi.js';

const SCRIPT_MESSAGE_BYTES = 512;
// Instantiates the core from a compiled WebAssembly.Module synchronously, so
// it works where nothing can be fetched (an AudioWorkletGlobalScope).
export async function loadCore(wasmModule) {
  const m = {
    locateFile: (name) => name,  // never used for loading; spares the loader `URL`, which worklets lack
    instantiateWasm(imports, receive) {
      const instance = new WebAssembly.Instance(wasmModule, imports);
      receive(instance, wasmModule);
      return instance.exports;
    },
  };
  await createZarn(m);
  return new Core(m);
}

// The smallest module with a SIMD instruction (i8x16.splat of i32.const 0, as
// a function's v128 result): it validates exactly where the engine has
// WebAssembly SIMD.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,   // "\0asm", version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,         // types: () -> v128
  0x03, 0x02, 0x01, 0x00,                           // one function of type 0
  0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b,  // its body: i32.const 0, i8x16.splat, end
]);

// The core module for this engine: the SIMD kernel's where it validates SIMD
// (the same sound, bit for bit, in about half the time), else the portable one;
// an engine without WebAssembly gets the page's own message, not an error here.
// The service worker keeps the same one (the build copies the probe into sw.js).
export const CORE_FILE =
  typeof WebAssembly === 'object' && WebAssembly.validate(SIMD_PROBE) ? 'zarn-simd.wasm' : 'zarn.wasm';

// Compiles the .wasm beside this file: fetched in a browser or worker, read
// from the disk under Node.
export async function compileCore(url = new URL(CORE_FILE, import.meta.url)) {
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

function cString(m, pointer) {
  let end = pointer;
  while (m.HEAPU8[end] !== 0) end++;
  let text = '';
  for (let i = pointer; i < end; i++) text += String.fromCharCode(m.HEAPU8[i]);
  try {
    return decodeURIComponent(escape(text));  // UTF-8 bytes to a string, without TextDecoder (absent in worklets)
  } catch {
    return text;  // a message cut inside a character
  }
}

export class ZarnError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;  // the C library's return code
  }
}

// A C string the core returns, or null for NULL.
function cStringOrNull(m, pointer) { return pointer === 0 ? null : cString(m, pointer); }

// Text written as snprintf does (zarn_script_text, zarn_recorder_text).
function cText(m, write) {
  const length = write(0, 0);
  const pointer = allocate(m, length + 1);
  try {
    write(pointer, length + 1);
    return cString(m, pointer);
  } finally {
    m._free(pointer);
  }
}

function check(m, code) {
  if (code < 0) throw new ZarnError(cString(m, m._zarn_error_message(code)), code);
  return code;
}

// The heap grows until it can no further: then an error to report, and the module stays usable.
function allocate(m, bytes) {
  const pointer = m._malloc(bytes);
  if (pointer === 0) check(m, ERROR_NO_MEMORY);
  return pointer;
}

// Copies a string into the core's memory as NUL-terminated UTF-8 (or bytes,
// a Uint8Array, as they are), with `extra` bytes after it (4-aligned);
// returns [pointer, length, extraPointer].
function allocString(m, text, extra) {
  const bytes = typeof text === 'string' ? unescape(encodeURIComponent(text)) : text;
  const pointer = allocate(m, bytes.length + 4 + extra);
  if (typeof text === 'string') for (let i = 0; i < bytes.length; i++) m.HEAPU8[pointer + i] = bytes.charCodeAt(i);
  else m.HEAPU8.set(bytes, pointer);
  m.HEAPU8[pointer + bytes.length] = 0;
  return [pointer, bytes.length, pointer + ((bytes.length + 4) & ~3)];
}

// What JavaScript holds of the core's memory. destroy() frees it once and is
// a no-op after; any other call after it is a ZarnError naming the object,
// never a use of memory the core may have handed to another object since.
class Owned {
  constructor(m, kind, pointer) {
    this.m = m;
    this.kind = kind;
    this.pointer = pointer;
    if (pointer === 0) check(m, ERROR_NO_MEMORY);
  }
  // The core's pointer, or a ZarnError once destroyed.
  live(what) {
    if (this.pointer === 0) throw new ZarnError(`${this.kind}.${what}: the ${this.kind} was destroyed`, ERROR_NULL);
    return this.pointer;
  }
  // Frees the core's object (`free(pointer)`) and `buffers`, once.
  release(free, ...buffers) {
    if (this.pointer === 0) return;
    for (const buffer of buffers) if (buffer) this.m._free(buffer);
    free(this.pointer);
    this.pointer = 0;
  }
}

// The core of the .wasm beside this module, in a browser, a worker or Node:
// `const core = await createCore()`.
export async function createCore(wasmModule) {
  return loadCore(wasmModule ?? await compileCore());
}

class Core {
  constructor(m) { this.m = m; }
  get version() { return cString(this.m, this.m._zarn_version()); }
  // The built-in drive, at standstill.
  createDrive() { return new Drive(this.m, this.m._zarn_drive_create()); }
  // A drive from a definition's TOML text (a string, or the file's bytes as a
  // Uint8Array, passed on unchanged), or a DefinitionError with the loader's line.
  createDriveFromDefinition(text, origin = 'definition') {
    const m = this.m;
    const [textPointer, length] = allocString(m, text, 0);
    const [originPointer, , outPointer] = allocString(m, origin, 4 + SCRIPT_MESSAGE_BYTES);
    try {
      const messagePointer = outPointer + 4;
      const code = m._zarn_drive_create_from_definition(textPointer, length, originPointer, outPointer, messagePointer,
        SCRIPT_MESSAGE_BYTES);
      if (code === ERROR_DEFINITION) throw new DefinitionError(cString(m, messagePointer), code);
      check(m, code);
      return new Drive(m, m.HEAPU32[outPointer >> 2]);
    } finally {
      m._free(textPointer);
      m._free(originPointer);
    }
  }
  // A lever script as zarn-render takes it, checked against `drive`'s lever
  // (the built-in's without one), or a ScriptError with the renderer's message.
  parseScript(text, drive = null) {
    const m = this.m;
    // The core reads C strings: a NUL would end the script early.
    if (text.includes('\0')) throw new ScriptError('a lever script holds no NUL character', ERROR_SCRIPT);
    const [textPointer, , scriptPointer] = allocString(m, text, 4 + SCRIPT_MESSAGE_BYTES);
    const messagePointer = scriptPointer + 4;
    try {
      const code = drive === null
        ? m._zarn_script_parse(textPointer, scriptPointer, messagePointer, SCRIPT_MESSAGE_BYTES)
        : m._zarn_drive_script_parse(drive.live('parseScript'), textPointer, scriptPointer, messagePointer, SCRIPT_MESSAGE_BYTES);
      if (code === ERROR_SCRIPT) throw new ScriptError(cString(m, messagePointer), code);
      check(m, code);
      return new Script(m, m.HEAPU32[scriptPointer >> 2]);
    } finally {
      m._free(textPointer);
    }
  }
  // Lever positions recorded tick by tick into a canonical script.
  createRecorder(drive = null) { return new Recorder(this.m, drive); }
  // One game controller's held state, mapped to lever moves on `drive`'s lever
  // (the built-in's without one) by the core.
  createController(drive = null) { return new Controller(this.m, drive); }
  // The ramp and effort meters' full scales, in the bar positions zarn_tick_info gives.
  get meterScales() {
    return { ramp: RAMP_BAR_MAX, effort: EFFORT_BAR_MAX };
  }
  // A stream over `drive` (which stays the caller's): this build gives 44100 Hz only.
  createStream(drive, sampleRate = SAMPLE_RATE, format = FORMAT_S16) {
    return new Stream(this.m, drive, sampleRate, format);
  }
  // A lever script from standstill on the built-in drive: zarn-render's
  // samples, interleaved left and right.
  render(text) {
    const script = this.parseScript(text);
    const levers = script.levers();
    script.destroy();
    const drive = this.createDrive();
    try {
      const out = new Int16Array(levers.length * FRAMES_PER_TICK * 2);
      for (let i = 0; i < levers.length; i++) out.set(drive.tick(levers[i]), i * FRAMES_PER_TICK * 2);
      return out;
    } finally {
      drive.destroy();
    }
  }
}

export class ScriptError extends ZarnError {}
export class DefinitionError extends ZarnError {}

class Script extends Owned {
  constructor(m, pointer) {
    super(m, 'Script', pointer);
    this.ticks = Number(m._zarn_script_ticks(pointer));
  }
  // The lever position of tick `index`, 0 for the first.
  lever(index) {
    const m = this.m;
    const pointer = this.live('lever');
    this.leverPointer ??= allocate(m, 4);
    check(m, m._zarn_script_lever(pointer, BigInt(index), this.leverPointer));
    return m.HEAP32[this.leverPointer >> 2];
  }
  // Lever positions, one per tick, as an Int8Array.
  levers() {
    const m = this.m;
    const pointer = this.live('levers');
    const out = new Int8Array(this.ticks);
    const leverPointer = allocate(m, 4);
    try {
      for (let i = 0; i < this.ticks; i++) {
        check(m, m._zarn_script_lever(pointer, BigInt(i), leverPointer));
        out[i] = m.HEAP32[leverPointer >> 2];
      }
    } finally {
      m._free(leverPointer);
    }
    return out;
  }
  // The script in the canonical form, e.g. "-5:60s,0:10s,6:30s".
  get text() {
    const pointer = this.live('text');
    return cText(this.m, (text, size) => this.m._zarn_script_text(pointer, text, size));
  }
  destroy() { this.release(this.m._zarn_script_destroy, this.leverPointer); }
}

class Drive extends Owned {
  constructor(m, pointer) {
    super(m, 'Drive', pointer);
    try {
      this.framesPointer = allocate(m, FRAMES_PER_TICK * 4);
      this.infoPointer = allocate(m, TICK_INFO.size);
    } catch (error) {
      this.destroy();
      throw error;
    }
  }
  // One tick; returns its interleaved int16 frames, a view into the core's
  // memory that the next tick overwrites and any allocation may detach (the
  // heap grows): copy it before calling the core again.
  tick(lever) {
    const m = this.m;
    check(m, m._zarn_drive_tick(this.live('tick'), lever, this.framesPointer));
    return m.HEAP16.subarray(this.framesPointer >> 1, (this.framesPointer >> 1) + FRAMES_PER_TICK * 2);
  }
  get name() { return cString(this.m, this.m._zarn_drive_name(this.live('name'))); }
  get description() { return cString(this.m, this.m._zarn_drive_description(this.live('description'))); }
  get leverMin() { return this.m._zarn_drive_lever_min(this.live('leverMin')); }
  get leverMax() { return this.m._zarn_drive_lever_max(this.live('leverMax')); }
  // The drive's words: "P5" .. "N" .. "B6", "async F4" .. "1 pulse", "F4" .. "G5"; null where none.
  notchName(lever) { return cStringOrNull(this.m, this.m._zarn_drive_notch_name(this.live('notchName'), lever)); }
  modeName(mode) { return cStringOrNull(this.m, this.m._zarn_drive_mode_name(this.live('modeName'), mode)); }
  soundingNote(mode, lever) {
    return cStringOrNull(this.m, this.m._zarn_drive_sounding_note(this.live('soundingNote'), mode, lever));
  }
  // A mode by the name a tick at that lever position sounds it ("async G5" braking).
  soundingModeName(mode, lever) {
    return cStringOrNull(this.m, this.m._zarn_drive_sounding_mode_name(this.live('soundingModeName'), mode, lever));
  }
  // A mode by its entry (info().modeIndex), apart from another entry of the same code.
  entryName(entry, lever) {
    return cStringOrNull(this.m, this.m._zarn_drive_entry_name(this.live('entryName'), entry, lever));
  }
  // How the speed is shown: the unit ('' for "of" the full scale), the shown
  // value per unit of speed, the speed meter's full scale in speedBar's positions.
  get speedUnit() { return cString(this.m, this.m._zarn_drive_speed_unit(this.live('speedUnit'))); }
  get unitPerSpeed() { return this.m._zarn_drive_unit_per_speed(this.live('unitPerSpeed')); }
  get speedBarMax() { return this.m._zarn_drive_speed_bar_max(this.live('speedBarMax')); }
  // The highest speed setSpeed takes: the gain at full power × resistance_speed (130 for the built-in).
  get speedLimit() { return this.m._zarn_drive_speed_limit(this.live('speedLimit')); }
  // The speed the next tick starts from, for a program whose physics owns it.
  setSpeed(speed) { check(this.m, this.m._zarn_drive_set_speed(this.live('setSpeed'), speed)); }
  // What is heard: the source (SOURCE_LEGS, SOURCE_LINE, SOURCE_CURRENT) and
  // the definition's parts playing (SOUND_MOTOR | SOUND_GEAR | SOUND_CAB), switched from the next tick on.
  get soundParts() { return this.m._zarn_drive_sound_parts(this.live('soundParts')) >>> 0; }
  get soundSource() { return this.m._zarn_drive_sound_source(this.live('soundSource')); }
  get soundPlaying() { return this.m._zarn_drive_sound_playing(this.live('soundPlaying')) >>> 0; }
  setSound(source, parts) { check(this.m, this.m._zarn_drive_set_sound(this.live('setSound'), source, parts)); }
  // The last tick's inverter signals as a Float32Array of its own, 2205 frames
  // of signalChannels values (legs U, V, W; lines U-V, V-W, W-U; then the
  // motor's currents U, V, W); null before the first tick.
  get signalChannels() { return this.m._zarn_drive_signal_channels(this.live('signalChannels')); }
  lastSignals() {
    const m = this.m;
    const count = FRAMES_PER_TICK * this.signalChannels;
    const pointer = allocate(m, count * 4);
    try {
      const code = m._zarn_drive_last_signals(this.live('lastSignals'), pointer, count);
      if (code === ERROR_NO_TICK) return null;
      if (code < 0) check(m, code);
      return m.HEAPF32.slice(pointer >> 2, (pointer >> 2) + count);
    } finally {
      m._free(pointer);
    }
  }
  // The last tick's phase currents U, V, W (A) of a default load for a drive
  // without a [motor] (1 Ω, 5 mH, 1500 V), a Float32Array of 2205 × 3,
  // carried on from the tick before when it was asked for then; null before the first tick.
  defaultLoadCurrents() {
    const m = this.m;
    const count = FRAMES_PER_TICK * 3;
    const pointer = allocate(m, count * 4);
    try {
      const code = m._zarn_drive_default_load_currents(this.live('defaultLoadCurrents'), pointer, count);
      if (code === ERROR_NO_TICK) return null;
      check(m, code);
      return m.HEAPF32.slice(pointer >> 2, (pointer >> 2) + count);
    } finally {
      m._free(pointer);
    }
  }
  // What the last tick's legs were switched by, a Float32Array of its own:
  // 2205 frames of TRACE_CHANNELS values (carriers U, V, W; a three-level
  // leg's second sub-carriers; references U, V, W; a locked segments mode's
  // segment, else -1); null before the first tick.
  lastCarrierTrace() {
    const m = this.m;
    const count = FRAMES_PER_TICK * TRACE_CHANNELS;
    const pointer = allocate(m, count * 4);
    try {
      const code = m._zarn_drive_last_carrier_trace(this.live('lastCarrierTrace'), pointer, count);
      if (code === ERROR_NO_TICK) return null;
      if (code < 0) check(m, code);
      return m.HEAPF32.slice(pointer >> 2, (pointer >> 2) + count);
    } finally {
      m._free(pointer);
    }
  }
  // What the last tick decided (zarn_tick_info).
  info() {
    const m = this.m;
    check(m, m._zarn_drive_last_tick(this.live('info'), this.infoPointer));
    const at = this.infoPointer;
    const read = {
      i64: (offset) => m.HEAPU32[(at + offset) >> 2] + m.HEAP32[(at + offset + 4) >> 2] * 2 ** 32,
      i32: (offset) => m.HEAP32[(at + offset) >> 2],
      u32: (offset) => m.HEAPU32[(at + offset) >> 2],
      f64: (offset) => m.HEAPF64[(at + offset) >> 3],
    };
    return Object.fromEntries(TICK_INFO.fields.map(({ name, offset, type }) => [name, read[type](offset)]));
  }
  // Frees the drive; a Stream over it refuses every call from now on.
  destroy() { this.release(this.m._zarn_drive_destroy, this.framesPointer, this.infoPointer); }
}

class Recorder extends Owned {
  constructor(m, drive) {
    super(m, 'Recorder', drive === null ? m._zarn_recorder_create() : m._zarn_drive_recorder_create(drive.live('createRecorder')));
  }
  add(lever) { check(this.m, this.m._zarn_recorder_add(this.live('add'), lever)); }
  get ticks() { return Number(this.m._zarn_recorder_ticks(this.live('ticks'))); }
  get text() {
    const pointer = this.live('text');
    return cText(this.m, (text, size) => this.m._zarn_recorder_text(pointer, text, size));
  }
  destroy() { this.release(this.m._zarn_recorder_destroy); }
}

// One game controller's held state, mapped to lever moves by the core.
class Controller extends Owned {
  constructor(m, drive) {
    super(m, 'Controller', drive === null ? m._zarn_controller_create()
      : m._zarn_drive_controller_create(drive.live('createController')));
    try {
      this.readingPointer = allocate(m, CONTROLLER_READING.size + 4);
    } catch (error) {
      this.destroy();
      throw error;
    }
  }
  // One poll ({x, xMin, xMax, buttons, pov} as zarn_controller_reading has
  // them) with the lever where it stands: the position to move to, or null.
  update(reading, lever) {
    const m = this.m;
    const pointer = this.live('update');
    const at = this.readingPointer >> 2;
    for (const { name, offset } of CONTROLLER_READING.fields) m.HEAPU32[at + offset / 4] = reading[name];
    const target = this.readingPointer + CONTROLLER_READING.size;
    const moved = check(m, m._zarn_controller_update(pointer, this.readingPointer, lever, target));
    return moved === 1 ? m.HEAP32[target >> 2] : null;
  }
  destroy() { this.release(this.m._zarn_controller_destroy, this.readingPointer); }
}

// Frames one read may ask for: 2^24 (6 min 20 s at 44100 Hz), 128 MiB of
// float frames, half the heap. The byte count stays far below wasm32's
// 32-bit sizes, which a larger count would wrap.
export const MAX_READ_FRAMES = 2 ** 24;

class Stream extends Owned {
  constructor(m, drive, sampleRate, format) {
    const out = allocate(m, 4);
    try {
      check(m, m._zarn_stream_create(drive.live('createStream'), sampleRate, format, out));
      super(m, 'Stream', m.HEAPU32[out >> 2]);
    } finally {
      m._free(out);
    }
    this.drive = drive;
    this.format = format;
    this.capacity = 0;
    this.framesPointer = 0;
  }
  // The stream's pointer while it and its drive live (the core's stream reads the drive).
  live(what) {
    const pointer = super.live(what);
    if (this.drive.pointer === 0) throw new ZarnError(`Stream.${what}: the stream's Drive was destroyed`, ERROR_NULL);
    return pointer;
  }
  get sampleRate() { return this.m._zarn_stream_sample_rate(this.live('sampleRate')); }
  // Frames until a lever or speed change made now is heard.
  get latency() { return Number(this.m._zarn_stream_latency(this.live('latency'))); }
  setLever(lever) { check(this.m, this.m._zarn_stream_set_lever(this.live('setLever'), lever)); }
  // The next `count` frames (a whole number, 0 to MAX_READ_FRAMES),
  // interleaved: a view into the core's memory that the next read
  // overwrites. The buffer grows to the largest count; when it cannot, the
  // read throws and the buffer it had stays.
  read(count) {
    const m = this.m;
    const pointer = this.live('read');
    if (!Number.isInteger(count) || count < 0 || count > MAX_READ_FRAMES) {
      throw new ZarnError(`Stream.read: count must be a whole number of frames from 0 to ${MAX_READ_FRAMES}, not ${String(count)}`,
        ERROR_RANGE);
    }
    if (count > this.capacity) {
      const grown = allocate(m, count * 2 * 4);
      m._free(this.framesPointer);
      this.framesPointer = grown;
      this.capacity = count;
    }
    check(m, Number(m._zarn_stream_read(pointer, this.framesPointer, BigInt(count))));
    return this.format === FORMAT_F32
      ? m.HEAPF32.subarray(this.framesPointer >> 2, (this.framesPointer >> 2) + count * 2)
      : m.HEAP16.subarray(this.framesPointer >> 1, (this.framesPointer >> 1) + count * 2);
  }
  destroy() { this.release(this.m._zarn_stream_destroy, this.framesPointer); }
}
