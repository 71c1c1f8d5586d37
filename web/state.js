// What the page's modules share: its state, the test hooks and its messages.
import { SAMPLE_RATE, FRAMES_PER_TICK } from './core.js';

export const TICKS_PER_SECOND = SAMPLE_RATE / FRAMES_PER_TICK;  // 20
export const testing = new URLSearchParams(location.search).has('test');

export const $ = (id) => document.getElementById(id);

export const page = {
  wasm: null,        // the compiled core, shared with the worklet and the worker
  core: null,        // an instance on this thread, for parsing scripts
  drive: null,       // the drive played, on this thread for its lever and names
  definition: null,  // its definition's bytes (Uint8Array), null for the built-in
  driveData: null,   // those bytes as the link carries them (drives.js)
  ctx: null,
  node: null,
  gain: null,
  analysers: null,
  started: false,
  lever: 0,          // the position the user last set
  link: null,        // {text, levers} of a #lever= link, played from standstill
  replaying: false,
  timeline: [],      // [lever, ticks] runs of the ticks played so far
  ticksPlayed: 0,
  shown: [],         // tick reports waiting until their sound is heard
  press: null,       // the last lever move not heard yet: {lever, contextTime}
  gamepads: new Map(),
};

// What tests read: the frames and reports of every tick, and the figures measured.
export const test = testing ? { taps: [], infos: [], latencies: [], wav: null, page, script: null } : null;
if (testing) window.zarnTest = test;

export function showProblem(text) {
  const box = $('problem');
  box.textContent = text;
  box.hidden = false;
}

// Our own failures, not the user's: on the console as well.
export function showFault(text) {
  showProblem(text);
  console.error(text);
}

export function setState(text) { $('state').textContent = text; }

export function note(text) { $('note').textContent = text; }

// The status pill, from who drives and whether the sound runs.
export function onContextState() {
  if (!page.started) return;
  const running = page.ctx.state === 'running';
  if (running) setState(page.replaying ? 'playing the linked drive' : 'running: the lever is yours');
  else setState('paused: the browser has suspended the sound');
  $('console').classList.toggle('paused', !running);
}

// A canvas's backing store sized to its box at the device's pixel ratio; true when it changed.
export function fitCanvas(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    return true;
  }
  return false;
}
