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
  definitionFile: null,  // an opened definition's file name, which the editor saves under
  driveData: null,   // those bytes as the link carries them (drives.js)
  ctx: null,
  node: null,
  gain: null,
  split: null,       // the views' splitter, fed by the node
  analysers: null,
  started: false,
  ran: false,        // the context has run: a suspension since is the browser's
  noOutput: false,   // resuming failed: no sound output to be had
  lever: 0,          // the position the user last set
  scales: null,      // the ramp and effort meters' full scales
  link: null,        // {text, ticks} of a #lever= link, played from standstill
  linkProblem: false, // the message shown is about the link, not a fault
  replaying: false,
  tookOver: false,   // the user took the lever before the link's end
  recorder: null,    // the ticks the worklet reported, recorded by the core
  recorded: '',      // its script as last written; null: to be written again
  lastTick: 0,       // the last tick the worklet reported
  shown: [],         // tick reports waiting until their sound is heard
  press: null,       // the last lever move not heard yet: {lever, contextTime}
  gamepads: new Map(),
};

// What tests read: the frames and reports of every tick, and the figures measured.
export const test = testing ? { taps: [], infos: [], latencies: [], wav: null, page, script: null, viewFrames: 0, inverterFrames: {} } : null;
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

// An element's text, written only when it differs: a write costs a layout even when the text stays.
export function showText(id, text) {
  const element = $(id);
  if (element.textContent !== text) element.textContent = text;
}

export function setState(text) { $('state').textContent = text; }

export function note(text) { $('note').textContent = text; }

// The start control, covering the page until the sound runs; `sub` says why.
// The page behind it is inert, so that Tab and a screen reader find the
// start control alone, and it takes the focus: any key then starts.
// Left live behind it: the header (what this is, the status pill) and a link's problem, read out.
const LIVE_BEHIND_START = '.top, #problem';

export function offerStart(sub = null) {
  if (sub !== null) $('start-sub').textContent = sub;
  const button = $('start');
  button.hidden = false;
  for (const element of document.body.children) if (element !== button && !element.matches(LIVE_BEHIND_START)) element.inert = true;
  button.focus({ preventScroll: true });
}

export function hideStart() {
  const button = $('start');
  if (button.hidden) return;
  const hadFocus = document.activeElement === button;
  button.hidden = true;
  for (const element of document.body.children) element.inert = false;
  if (hadFocus) $('lever').focus({ preventScroll: true });
}

// The status pill, from who drives and whether the sound runs. A context the
// browser suspends offers the start control again: a click or key resumes it.
export function onContextState() {
  if (!page.started) return;
  const running = page.ctx.state === 'running';
  $('console').classList.toggle('paused', !running);
  if (running) {
    page.ran = true;
    page.noOutput = false;
    setState(page.replaying ? 'playing the linked drive' : 'running: the lever is yours');
    hideStart();
  } else if (page.ran && !page.noOutput) {
    setState('paused: the browser has suspended the sound');
    offerStart('the browser paused the sound; click or press a key to go on');
  }
}
