// The sound core in JavaScript's hands: a thin layer over the C interface of
// include/zarn/zarn.h, compiled by Emscripten. Used alike by the page, the
// audio worklet, the WAV worker and the Node checks; none of them simulates
// anything itself.
import createZarn from './zarn.js';

export const SAMPLE_RATE = 44100;   // frames per second
export const FRAMES_PER_TICK = 2205; // 50 ms
export const LEVER_MIN = -5;         // full power
export const LEVER_MAX = 6;          // full brake

const SCRIPT_MESSAGE_BYTES = 512;
// zarn_tick_info as clang lays it out for wasm32; zarn_web.c checks every offset.
const INFO = {
  size: 80, tick: 0, lever: 8, mode: 12, segments: 16, speedBar: 20, rampBar: 24, effortBar: 28,
  speed: 32, nextSpeed: 40, fundamentalHz: 48, modulation: 56, gain: 64, phase: 72,
};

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

// Compiles the .wasm beside this file, for the contexts that may fetch.
export async function compileCore(url = new URL('zarn.wasm', import.meta.url)) {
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

function check(m, code) {
  if (code < 0) throw new Error(cString(m, m._zarn_error_message(code)));
  return code;
}

class Core {
  constructor(m) { this.m = m; }
  get version() { return cString(this.m, this.m._zarn_version()); }
  createDrive() { return new Drive(this.m); }
  // A lever script as zarn-render takes it, or an Error with the renderer's message.
  parseScript(text) {
    const m = this.m;
    const bytes = unescape(encodeURIComponent(text));
    const textPointer = m._malloc(bytes.length + 1 + 4 + SCRIPT_MESSAGE_BYTES);
    const scriptPointer = textPointer + bytes.length + 1 + ((4 - ((bytes.length + 1) % 4)) % 4);
    const messagePointer = scriptPointer + 4;
    try {
      for (let i = 0; i < bytes.length; i++) m.HEAPU8[textPointer + i] = bytes.charCodeAt(i);
      m.HEAPU8[textPointer + bytes.length] = 0;
      const code = m._zarn_script_parse(textPointer, scriptPointer, messagePointer, SCRIPT_MESSAGE_BYTES);
      if (code === -4) throw new ScriptError(cString(m, messagePointer));
      check(m, code);
      return new Script(m, m.HEAPU32[scriptPointer >> 2]);
    } finally {
      m._free(textPointer);
    }
  }
}

export class ScriptError extends Error {}

class Script {
  constructor(m, pointer) {
    this.m = m;
    this.pointer = pointer;
    this.ticks = Number(m._zarn_script_ticks(pointer));
  }
  // Lever positions, one per tick, as an Int8Array.
  levers() {
    const m = this.m;
    const out = new Int8Array(this.ticks);
    const leverPointer = m._malloc(4);
    try {
      for (let i = 0; i < this.ticks; i++) {
        check(m, m._zarn_script_lever(this.pointer, BigInt(i), leverPointer));
        out[i] = m.HEAP32[leverPointer >> 2];
      }
    } finally {
      m._free(leverPointer);
    }
    return out;
  }
  destroy() { this.m._zarn_script_destroy(this.pointer); this.pointer = 0; }
}

class Drive {
  constructor(m) {
    this.m = m;
    this.pointer = m._zarn_drive_create();
    if (this.pointer === 0) throw new Error('out of memory');
    this.framesPointer = m._malloc(FRAMES_PER_TICK * 4);
    this.infoPointer = m._malloc(INFO.size);
  }
  // One tick; returns its interleaved int16 frames, a view into the core's
  // memory that the next tick overwrites.
  tick(lever) {
    const m = this.m;
    check(m, m._zarn_drive_tick(this.pointer, lever, this.framesPointer));
    return m.HEAP16.subarray(this.framesPointer >> 1, (this.framesPointer >> 1) + FRAMES_PER_TICK * 2);
  }
  // What the last tick decided (zarn_tick_info).
  info() {
    const m = this.m;
    check(m, m._zarn_drive_last_tick(this.pointer, this.infoPointer));
    const i32 = (offset) => m.HEAP32[(this.infoPointer + offset) >> 2];
    const f64 = (offset) => m.HEAPF64[(this.infoPointer + offset) >> 3];
    return {
      tick: i32(INFO.tick) + i32(INFO.tick + 4) * 2 ** 32,
      lever: i32(INFO.lever), mode: i32(INFO.mode), segments: i32(INFO.segments),
      speedBar: i32(INFO.speedBar), rampBar: i32(INFO.rampBar), effortBar: i32(INFO.effortBar),
      speed: f64(INFO.speed), nextSpeed: f64(INFO.nextSpeed), fundamentalHz: f64(INFO.fundamentalHz),
      modulation: f64(INFO.modulation), gain: f64(INFO.gain), phase: f64(INFO.phase),
    };
  }
  destroy() {
    this.m._free(this.framesPointer);
    this.m._free(this.infoPointer);
    this.m._zarn_drive_destroy(this.pointer);
    this.pointer = 0;
  }
}
