// Types of the npm package "zarn": ZARN's sound core in WebAssembly.
export const SAMPLE_RATE: 44100;
export const FRAMES_PER_TICK: 2205;
export const LEVER_MIN: -5;
export const LEVER_MAX: 6;
export const FORMAT_S16: 1;
export const FORMAT_F32: 2;
export const POV_CENTRED: 65535;
export const MAX_DEFINITION_BYTES: 1048576;
/** ZarnError.code of an index or count outside its range. */
export const ERROR_RANGE: -6;
export const SOURCE_LEGS: 0;
export const SOURCE_LINE: 1;
export const SOURCE_CURRENT: 2;
export const SOUND_MOTOR: 1;
export const SOUND_GEAR: 2;
export const SOUND_CAB: 4;
export const SIGNAL_CHANNELS: 6;
export const SIGNAL_CHANNELS_MAX: 9;
export const TRACE_CHANNELS: 10;
/** The most frames one Stream.read may ask for. */
export const MAX_READ_FRAMES: number;

/** A failed call of the C library; `code` is its negative return code. */
export class ZarnError extends Error {
  readonly code: number;
}
/** A lever script that does not parse, with zarn-render's message. */
export class ScriptError extends ZarnError {}
/** A drive definition that does not load, with the loader's one line. */
export class DefinitionError extends ZarnError {}

/** What one tick decided (zarn_tick_info). */
export interface TickInfo {
  tick: number;
  lever: number;
  mode: number;
  segments: number;
  speedBar: number;
  rampBar: number;
  effortBar: number;
  speed: number;
  nextSpeed: number;
  fundamentalHz: number;
  modulation: number;
  gain: number;
  phase: number;
  /** The carrier's frequency, hertz. */
  carrierHz: number;
  /** 1 when every sample of the tick is 0, else 0. */
  silent: number;
  /** The mode's entry: its place in [[modes]], then [[braking_modes]]; names by entryName. */
  modeIndex: number;
}

export interface Drive {
  readonly name: string;
  readonly description: string;
  readonly leverMin: number;
  readonly leverMax: number;
  /** The speed's unit ("" when shown against the meter's full scale), its factor, the meter's full scale in speedBar's positions. */
  readonly speedUnit: string;
  readonly unitPerSpeed: number;
  readonly speedBarMax: number;
  /** The highest speed setSpeed takes: the gain at full power × resistance_speed (130 for the built-in). */
  readonly speedLimit: number;
  /** A mode's name as a tick at that lever position sounds it ("async G5" braking); null for no such mode. */
  soundingModeName(mode: number, lever: number): string | null;
  entryName(entry: number, lever: number): string | null;
  /** One 50 ms tick: 2205 interleaved stereo frames, a view the next tick overwrites. */
  tick(lever: number): Int16Array;
  /** "P5" .. "N" .. "B6"; null outside the lever. */
  notchName(lever: number): string | null;
  /** A tick's mode by name ("async F4", "sync 15 pulses", "1 pulse"); null for no such mode. */
  modeName(mode: number): string | null;
  /** The note an asynchronous tick sounds at `lever`; null in synchronous modes. */
  soundingNote(mode: number, lever: number): string | null;
  /** The speed the next tick starts from; ZarnError for a negative, NaN or infinite one. */
  setSpeed(speed: number): void;
  /** The definition's sound parts (SOUND_* bits), the source and the parts playing now. */
  readonly soundParts: number;
  readonly soundSource: number;
  readonly soundPlaying: number;
  /** Plays `source` (SOURCE_*) with `parts` (SOUND_* bits) from the next tick on; ZarnError for what the drive lacks. */
  setSound(source: number, parts: number): void;
  /** 6, or 9 while the motor runs. */
  readonly signalChannels: number;
  /** The last tick's inverter signals, 2205 frames of signalChannels floats; null before the first tick. */
  lastSignals(): Float32Array | null;
  /** What the last tick's legs were switched by, 2205 frames of TRACE_CHANNELS floats (carriers U, V, W; second
   * sub-carriers U, V, W; references U, V, W; a locked segments mode's segment, else -1); null before the first tick. */
  lastCarrierTrace(): Float32Array | null;
  /** The last tick's currents U, V, W (A) of a default load (1 Ω, 5 mH, 1500 V) for a drive without a [motor],
   * 2205 frames of 3 floats, carried on from the tick before when asked for then; null before the first tick. */
  defaultLoadCurrents(): Float32Array | null;
  info(): TickInfo;
  /** Frees the drive once (again: nothing); any later call, and any call of a Stream over it, throws ZarnError. */
  destroy(): void;
}

export interface Script {
  readonly ticks: number;
  /** One lever position per tick. */
  levers(): Int8Array;
  /** The canonical form, e.g. "-5:60s,0:10s,6:30s". */
  readonly text: string;
  destroy(): void;
}

export interface Recorder {
  add(lever: number): void;
  readonly ticks: number;
  /** The recording as a canonical script. */
  readonly text: string;
  destroy(): void;
}

/** One poll of a game controller, as zarn_controller_reading has it. */
export interface ControllerReading {
  x: number;
  xMin: number;
  xMax: number;
  buttons: number;
  /** The D-pad in hundredths of a degree clockwise from up; POV_CENTRED at rest. */
  pov: number;
}

export interface Controller {
  /** One poll with the lever where it stands: the position to move to, or null. */
  update(reading: ControllerReading, lever: number): number | null;
  destroy(): void;
}

export interface Stream<Samples extends Int16Array | Float32Array = Int16Array | Float32Array> {
  readonly sampleRate: number;
  /** Frames until a lever or speed change made now is heard. */
  readonly latency: number;
  setLever(lever: number): void;
  /** The next `count` frames (a whole number, 0 to MAX_READ_FRAMES), interleaved: a view the next read
   * overwrites. A read that cannot have its buffer throws and leaves the stream as it was. */
  read(count: number): Samples;
  destroy(): void;
}

export interface Core {
  readonly version: string;
  createDrive(): Drive;
  /** The definition's text, or its bytes as they are; DefinitionError with the loader's line. */
  createDriveFromDefinition(text: string | Uint8Array, origin?: string): Drive;
  /** Checked against the drive's lever (the built-in's without one). */
  parseScript(text: string, drive?: Drive): Script;
  /** For the drive's lever (the built-in's without one). */
  createRecorder(drive?: Drive): Recorder;
  /** A game controller's held state, mapped to lever moves on the drive's lever (the built-in's without one). */
  createController(drive?: Drive): Controller;
  /** This build gives 44100 Hz only (ZarnError for other rates). */
  createStream(drive: Drive, sampleRate?: number, format?: typeof FORMAT_S16): Stream<Int16Array>;
  createStream(drive: Drive, sampleRate: number, format: typeof FORMAT_F32): Stream<Float32Array>;
  /** A lever script from standstill: zarn-render's samples, interleaved left and right. */
  render(script: string): Int16Array;
}

/** The core of the .wasm beside the module (fetched in browsers, read under Node). */
export function createCore(wasmModule?: WebAssembly.Module): Promise<Core>;
export function loadCore(wasmModule: WebAssembly.Module): Promise<Core>;
/** The core module compileCore loads by default: "zarn-simd.wasm" where the engine has WebAssembly SIMD, else "zarn.wasm". */
export const CORE_FILE: 'zarn.wasm' | 'zarn-simd.wasm';
export function compileCore(url?: URL): Promise<WebAssembly.Module>;
