// The page: lever, meters, views, recording and sharing. The sound is made by
// the worklet (worklet.js) and the WAV file by a worker (wav-worker.js), both
// with the same WebAssembly core; this file only shows what they report.
import { compileCore, loadCore, ScriptError, SAMPLE_RATE, FRAMES_PER_TICK, LEVER_MIN, LEVER_MAX } from './core.js';

const NOTCHES = ['P5', 'P4', 'P3', 'P2', 'P1', 'N', 'B1', 'B2', 'B3', 'B4', 'B5', 'B6'];  // lever -5 to 6
const NOTES = [[349.22824, 'F4'], [391.99542, 'G4'], [440, 'A4'], [466.16376, 'B♭4'], [523.25116, 'C5'],
  [587.3295, 'D5'], [622.25397, 'E♭5'], [698.4565, 'F5'], [783.99084, 'G5']];
const ASYNC_NOTE_PER_HZ = 108;  // an asynchronous mode's fundamental is its note / 108
const TICKS_PER_SECOND = SAMPLE_RATE / FRAMES_PER_TICK;  // 20
const SPEED_BAR_MAX = 13000;    // speed x 100
const RAMP_BAR_MAX = 1500;
const EFFORT_BAR_MAX = 500;     // 547 at full brake: the bar stands full
const SCOPE_FRAMES = 2 * FRAMES_PER_TICK;  // two ticks, 100 ms
const SCOPE_MIN_RANGE = 0.02;     // the scope's gain stops at 1/0.02: silence stays flat
const SCOPE_RANGE_DECAY = 0.97;  // per frame: the gain follows a quieter sound within a second
const SPECTRO_TOP_HZ = 5000;
const SPECTRO_SECONDS = 8;
const AUTOPLAY_WAIT_MS = 400;   // how long a context created without a gesture may take to start
const testing = new URLSearchParams(location.search).has('test');

const $ = (id) => document.getElementById(id);
const notchName = (lever) => NOTCHES[lever - LEVER_MIN];

const page = {
  wasm: null,        // the compiled core, shared with the worklet and the worker
  core: null,        // an instance on this thread, for parsing scripts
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
const test = testing ? { taps: [], infos: [], latencies: [], wav: null, page, script: () => currentScript() } : null;
if (testing) window.zarnTest = test;

function showProblem(text) {
  const box = $('problem');
  box.textContent = text;
  box.hidden = false;
}

// Our own failures, not the user's: on the console as well.
function showFault(text) {
  showProblem(text);
  console.error(text);
}

function setState(text) { $('state').textContent = text; }

function note(text) { $('note').textContent = text; }

// ---- the lever ----

function buildLever() {
  const list = $('notches');
  NOTCHES.forEach((name, i) => {
    const item = document.createElement('li');
    item.className = i < 5 ? 'power' : i === 5 ? 'neutral' : 'brake';
    item.textContent = name;
    list.append(item);
  });
  const lever = $('lever');
  const fromPointer = (event) => {
    const box = list.getBoundingClientRect();
    const row = Math.floor(((event.clientY - box.top) / box.height) * NOTCHES.length);
    return Math.min(Math.max(row, 0), NOTCHES.length - 1) + LEVER_MIN;
  };
  lever.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    lever.setPointerCapture(event.pointerId);
    lever.focus();
    moveLever(fromPointer(event), event);
    event.preventDefault();
  });
  lever.addEventListener('pointermove', (event) => {
    if (lever.hasPointerCapture(event.pointerId)) moveLever(fromPointer(event), event);
  });
  lever.addEventListener('wheel', (event) => {
    event.preventDefault();
    if (event.deltaY !== 0) moveLever(page.lever + (event.deltaY < 0 ? -1 : 1), event);
  }, { passive: false });
  drawLever(0);
}

function drawLever(lever) {
  const index = lever - LEVER_MIN;
  const thumb = $('thumb');
  thumb.style.setProperty('--notch', index);
  thumb.className = `thumb ${lever < 0 ? 'power' : lever > 0 ? 'brake' : 'neutral'}`;
  $('thumb-label').textContent = notchName(lever);
  const lev = $('lever');
  lev.setAttribute('aria-valuenow', lever);
  lev.setAttribute('aria-valuetext', `${notchName(lever)}, ${lever < 0 ? 'power' : lever > 0 ? 'brake' : 'neutral'}`);
  [...$('notches').children].forEach((item, i) => item.classList.toggle('active', i === index));
}

// A move by the user: keys, pointer, wheel or gamepad; `event.timeStamp`
// dates it for the latency figure.
function moveLever(target, event) {
  if (!page.node || page.replaying) return;
  const lever = Math.min(Math.max(target, LEVER_MIN), LEVER_MAX);
  if (lever === page.lever) return;
  page.lever = lever;
  page.node.port.postMessage({ lever });
  drawLever(lever);
  page.press = { lever, contextTime: renderTimeAt(event?.timeStamp ?? performance.now()) };
}

// The audio clock where the context was rendering at a time of the page's
// clock (ms, not long past): the figure a lever move's latency is counted from.
function renderTimeAt(ms) {
  return page.ctx.currentTime - (performance.now() - ms) / 1000;
}

const KEY_STEPS = { ArrowUp: -1, ArrowLeft: -1, ArrowDown: 1, ArrowRight: 1, PageUp: -2, PageDown: 2 };

function onKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.target instanceof HTMLInputElement) return;  // the volume, or the script's text
  if (!$('start').hidden) {  // to start, or to go on after the browser paused the sound
    if (event.key === 'Tab' || event.key === 'Shift') return;
    event.preventDefault();
    start();
    return;
  }
  if (!page.started) return;
  let lever;
  if (event.key in KEY_STEPS) lever = page.lever + KEY_STEPS[event.key];
  else if (event.key === 'Home') lever = LEVER_MIN;
  else if (event.key === 'End') lever = LEVER_MAX;
  else return;
  event.preventDefault();
  moveLever(lever, event);
}

// Gamepads and one-handle master controllers, as the desktop program maps
// them: the first axis (a gamepad's left stick, left to right) cut into 12
// equal zones from full power to full brake; D-pad up or the left shoulder
// one notch toward power, D-pad down or the right shoulder toward brake, A to
// neutral. Only changes count: the axis moves the lever when it crosses into
// another zone, a quarter of a zone past the boundary, and where it stands
// when first seen is no move, so a resting stick never overrides the keys.
const PAD_ZONES = LEVER_MAX - LEVER_MIN + 1;
const PAD_ZONE_WIDTH = 2 / PAD_ZONES;  // of the axis's -1 .. 1
const PAD_HYSTERESIS = PAD_ZONE_WIDTH / 4;
const PAD_BUTTONS = { 12: -1, 4: -1, 13: 1, 5: 1 };  // standard mapping's D-pad and shoulders
const PAD_NEUTRAL_BUTTON = 0;

const padZone = (axis) => Math.min(Math.max(Math.floor(((axis + 1) / 2) * PAD_ZONES), 0), PAD_ZONES - 1);

function padAxisZone(axis, held) {
  const low = -1 + held * PAD_ZONE_WIDTH;
  if (axis >= low - PAD_HYSTERESIS && axis < low + PAD_ZONE_WIDTH + PAD_HYSTERESIS) return held;
  return padZone(axis);
}

function pollGamepads() {
  if (!navigator.getGamepads) return;
  for (const pad of navigator.getGamepads()) {
    if (!pad) continue;
    const axis = pad.axes[0] ?? 0;
    const pressed = pad.buttons.map((button) => button.pressed);
    const last = page.gamepads.get(pad.index);
    const zone = last ? padAxisZone(axis, last.zone) : padZone(axis);
    page.gamepads.set(pad.index, { zone, pressed });
    if (!last) continue;
    if (zone !== last.zone) moveLever(LEVER_MIN + zone);
    pressed.forEach((down, i) => {
      if (!down || last.pressed[i]) return;
      if (i === PAD_NEUTRAL_BUTTON) moveLever(0);
      else if (i in PAD_BUTTONS) moveLever(page.lever + PAD_BUTTONS[i]);
    });
  }
}

// ---- starting the sound ----

function createContext() {
  page.ctx = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'interactive' });
  page.ctx.addEventListener('statechange', onContextState);
}

// On a gesture: the context is created and resumed before any await, while
// the gesture still counts.
function start() {
  if (page.started) {
    page.ctx.resume();
    $('start').hidden = true;
    return;
  }
  if (!page.ctx) createContext();
  page.ctx.resume();
  startSound().catch((error) => showFault(`The sound could not start: ${error.message}`));
}

async function startSound() {
  page.started = true;
  $('start').hidden = true;
  const ctx = page.ctx;
  if (ctx.sampleRate !== SAMPLE_RATE) throw new Error(`the browser runs audio at ${ctx.sampleRate} Hz, not ${SAMPLE_RATE} Hz`);
  await ctx.audioWorklet.addModule(new URL('worklet.js', import.meta.url));
  const node = new AudioWorkletNode(ctx, 'zarn', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { module: page.wasm, script: page.link?.levers ?? null, tap: testing },
  });
  node.port.onmessage = onWorkletMessage;
  node.onprocessorerror = () => showFault('The sound engine stopped with an error.');
  // The path to the speakers: a gain of exactly 1 unless the user turns it down.
  page.gain = new GainNode(ctx, { gain: Number($('volume').value) });
  node.connect(page.gain).connect(ctx.destination);
  // The views tap the sound on a side branch.
  const split = new ChannelSplitterNode(ctx, { numberOfOutputs: 2 });
  const scope = [0, 1].map(() => new AnalyserNode(ctx, { fftSize: 8192 }));
  const spectrum = new AnalyserNode(ctx, { fftSize: 4096, smoothingTimeConstant: 0, minDecibels: -110, maxDecibels: -25 });
  node.connect(split);
  split.connect(scope[0], 0);
  split.connect(scope[1], 1);
  node.connect(spectrum);
  page.analysers = { scope, spectrum };
  page.node = node;
  page.replaying = page.link !== null;
  onContextState();
}

function onContextState() {
  if (!page.started) return;
  const running = page.ctx.state === 'running';
  if (running) setState(page.replaying ? 'playing the linked drive' : 'running: the lever is yours');
  else setState('paused: the browser has suspended the sound');
  $('console').classList.toggle('paused', !running);
}

// Back to a hidden tab or after a device change: pick up where the sound stopped.
function onVisible() {
  if (document.visibilityState !== 'visible' || !page.started || page.ctx.state === 'running') return;
  page.ctx.resume();
  setTimeout(() => {
    if (page.ctx.state !== 'running') {
      $('start-sub').textContent = 'the browser paused the sound; click or press a key to go on';
      $('start').hidden = false;
    }
  }, AUTOPLAY_WAIT_MS);
}

// ---- what the worklet reports ----

function onWorkletMessage(event) {
  const message = event.data;
  if (message.type === 'error') {
    showFault(`The sound engine failed: ${message.message}`);
  } else if (message.type === 'script-end') {
    page.replaying = false;
    page.lever = message.lever;
    drawLever(message.lever);
    onContextState();
    note('The linked drive has ended; the lever is yours.');
  } else if (message.type === 'tick') {
    const last = page.timeline[page.timeline.length - 1];
    if (last && last[0] === message.lever) last[1]++;
    else page.timeline.push([message.lever, 1]);
    page.ticksPlayed++;
    page.shown.push(message);
    if (page.press && message.lever === page.press.lever && !message.scripted) {
      test?.latencies.push(message.startFrame / SAMPLE_RATE - page.press.contextTime);
      page.press = null;
    }
    if (test) {
      test.taps.push(message.frames);
      delete message.frames;
      test.infos.push(message);
    }
  }
}

function modeText(info) {
  if (info.mode >= 1) return `synchronous, ${info.mode} pulse${info.mode === 1 ? '' : 's'}`;
  const hz = info.fundamentalHz * ASYNC_NOTE_PER_HZ;
  const [, name] = NOTES.reduce((best, entry) => (Math.abs(entry[0] - hz) < Math.abs(best[0] - hz) ? entry : best));
  return `asynchronous, note ${name}`;
}

function showTick(info) {
  const fill = (id, value, max) => { $(id).style.transform = `scaleX(${Math.min(value / max, 1)})`; };
  fill('speed-bar', info.speedBar, SPEED_BAR_MAX);
  fill('ramp-bar', info.rampBar, RAMP_BAR_MAX);
  fill('effort-bar', info.effortBar, EFFORT_BAR_MAX);
  $('speed').textContent = info.speed.toFixed(1);
  $('notch').textContent = notchName(info.lever);
  $('mode').textContent = modeText(info);
  $('fundamental').textContent = info.fundamentalHz.toFixed(2);
  $('segments').textContent = info.segments;
  $('time').textContent = (info.tick / TICKS_PER_SECOND).toFixed(1);
  $('modulation').textContent = info.modulation.toFixed(3);
  if (page.replaying) drawLever(info.lever);
}

// ---- the session as a lever script ----

function duration(ticks) {
  const seconds = Math.floor(ticks / TICKS_PER_SECOND);
  const hundredths = (ticks % TICKS_PER_SECOND) * 5;
  if (hundredths === 0) return `${seconds}s`;
  return `${seconds}.${String(hundredths).padStart(2, '0').replace(/0$/, '')}s`;
}

// The session's script, or the link's while the session is still inside it.
function currentScript() {
  if (page.link && page.ticksPlayed <= page.link.levers.length) return page.link.text;
  return page.timeline.map(([lever, ticks]) => `${lever}:${duration(ticks)}`).join(',');
}

function shareUrl(script) {
  return `${location.origin}${location.pathname}#lever=${script}`;
}

let shownScript = null;
function showScript() {
  const script = currentScript();
  if (script === shownScript || document.activeElement === $('script')) return;
  shownScript = script;
  $('script').value = script;
  $('share').href = script ? shareUrl(script) : '#';
}

async function copyScript() {
  const script = currentScript();
  if (!script) { note('Nothing to copy yet: start the sound and drive.'); return; }
  try {
    await navigator.clipboard.writeText(script);
    note('The lever script is on the clipboard.');
  } catch {
    $('script').select();
    note('Select and copy the script above.');
  }
}

function downloadWav() {
  const script = currentScript();
  if (!script) { note('Nothing to render yet: start the sound and drive, or open a link with a drive.'); return; }
  const progress = $('progress');
  const button = $('download');
  progress.hidden = false;
  progress.value = 0;
  button.disabled = true;
  const begin = performance.now();
  const worker = new Worker(new URL('wav-worker.js', import.meta.url), { type: 'module' });
  const finish = () => { worker.terminate(); button.disabled = false; progress.hidden = true; };
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      progress.value = message.done / message.total;
    } else if (message.type === 'done') {
      const seconds = (performance.now() - begin) / 1000;
      const url = URL.createObjectURL(message.blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = 'zarn.wav';
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
      if (test) test.wav = { seconds, bytes: message.blob.size, script };
      note(`zarn.wav: ${(message.blob.size / 1e6).toFixed(1)} MB, rendered in ${seconds.toFixed(2)} s.`);
      finish();
    } else {
      note(`The WAV file could not be made: ${message.message}`);
      finish();
    }
  };
  worker.onerror = (event) => { note(`The WAV file could not be made: ${event.message}`); finish(); };
  worker.postMessage({ module: page.wasm, script });
}

// ---- views ----

const PALETTE = (() => {
  const stops = [[0, [12, 16, 28]], [0.3, [72, 22, 110]], [0.55, [180, 50, 90]], [0.78, [245, 130, 40]], [1, [252, 240, 160]]];
  const lut = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    const x = i / 255;
    let k = 0;
    while (stops[k + 1][0] < x) k++;
    const [x0, c0] = stops[k];
    const [x1, c1] = stops[k + 1];
    const t = (x - x0) / (x1 - x0);
    const [r, g, b] = c0.map((c, j) => Math.round(c + (c1[j] - c) * t));
    lut[i] = (255 << 24) | (b << 16) | (g << 8) | r;  // ImageData's RGBA, little-endian
  }
  return lut;
})();

function fitCanvas(canvas) {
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

const scopeData = [new Float32Array(8192), new Float32Array(8192)];
let scopeRange = SCOPE_MIN_RANGE;
function drawScope() {
  const canvas = $('scope');
  fitCanvas(canvas);
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  g.fillStyle = '#0b1016';
  g.fillRect(0, 0, width, height);
  g.fillStyle = '#1f2a36';
  for (let ms = 10; ms < 100; ms += 10) g.fillRect(Math.round((ms / 100) * width), 0, 1, height);
  if (!page.analysers) return;
  const colours = ['rgba(255, 184, 77, 0.9)', 'rgba(94, 184, 255, 0.75)'];
  const views = page.analysers.scope.map((analyser, channel) => {
    analyser.getFloatTimeDomainData(scopeData[channel]);
    return scopeData[channel].subarray(scopeData[channel].length - SCOPE_FRAMES);
  });
  // Fitted to the range of the samples shown, so quiet modes fill the view too.
  let low = Infinity;
  let high = -Infinity;
  for (const data of views) for (const v of data) { low = Math.min(low, v); high = Math.max(high, v); }
  const range = Math.max((high - low) / 2, SCOPE_MIN_RANGE);
  scopeRange = Math.max(range, scopeRange * SCOPE_RANGE_DECAY);
  const half = (height * 0.46) / scopeRange;
  const middle = height / 2 + ((high + low) / 2) * half;  // where zero is
  g.fillRect(0, Math.round(middle), width, 1);
  views.forEach((data, channel) => {
    g.fillStyle = colours[channel];
    for (let x = 0; x < width; x++) {
      const from = Math.floor((x * SCOPE_FRAMES) / width);
      const to = Math.max(from + 1, Math.floor(((x + 1) * SCOPE_FRAMES) / width));
      let min = data[from];
      let max = min;
      for (let i = from + 1; i < to; i++) {
        if (data[i] < min) min = data[i];
        if (data[i] > max) max = data[i];
      }
      g.fillRect(x, middle - max * half, 1, Math.max(1, (max - min) * half));
    }
  });
}

let spectroBins = null;
let spectroRows = null;
let spectroCarry = 0;
let spectroLast = 0;
function drawSpectrogram(now) {
  const canvas = $('spectrogram');
  const g = canvas.getContext('2d');
  if (fitCanvas(canvas) || !spectroRows) {
    g.fillStyle = '#0c101c';
    g.fillRect(0, 0, canvas.width, canvas.height);
    const hzPerBin = SAMPLE_RATE / 4096;
    spectroRows = Int32Array.from({ length: canvas.height },
      (_, y) => Math.floor(((1 - (y + 0.5) / canvas.height) * SPECTRO_TOP_HZ) / hzPerBin));
  }
  if (!page.analysers || page.ctx.state !== 'running') { spectroLast = now; return; }
  const analyser = page.analysers.spectrum;
  spectroBins ??= new Uint8Array(analyser.frequencyBinCount);
  spectroCarry += ((now - (spectroLast || now)) / 1000 / SPECTRO_SECONDS) * canvas.width;
  spectroLast = now;
  const dx = Math.floor(spectroCarry);
  if (dx < 1) return;
  spectroCarry -= dx;
  analyser.getByteFrequencyData(spectroBins);
  const { width, height } = canvas;
  g.drawImage(canvas, -dx, 0);
  const column = new ImageData(dx, height);
  const pixels = new Uint32Array(column.data.buffer);
  for (let y = 0; y < height; y++) pixels.fill(PALETTE[spectroBins[spectroRows[y]]], y * dx, (y + 1) * dx);
  g.putImageData(column, width - dx, 0);
}

function frame(now) {
  pollGamepads();
  if (page.started) {
    const heard = page.ctx.getOutputTimestamp?.().contextTime ?? page.ctx.currentTime;
    let latest = null;
    while (page.shown.length && page.shown[0].startFrame / SAMPLE_RATE <= heard) latest = page.shown.shift();
    if (latest) showTick(latest);
    showScript();
  }
  drawScope();
  drawSpectrogram(now);
  requestAnimationFrame(frame);
}

// ---- start-up ----

function parseLink() {
  const prefix = '#lever=';
  if (!location.hash.startsWith(prefix)) return null;
  let text;
  try {
    text = decodeURIComponent(location.hash.slice(prefix.length));
  } catch {
    throw new ScriptError("the link's lever script has a broken %-escape");
  }
  const script = page.core.parseScript(text);
  const levers = script.levers();
  script.destroy();
  return { text, levers };
}

async function main() {
  const missing = [];
  if (typeof WebAssembly !== 'object') missing.push('WebAssembly');
  if (typeof AudioWorkletNode !== 'function') {
    missing.push(window.isSecureContext ? 'AudioWorklet' : 'AudioWorklet here (browsers offer it only on https:// pages and on localhost)');
  }
  if (missing.length) {
    showProblem(`This browser cannot play ZARN: it has no ${missing.join(' and no ')}.`);
    setState('not supported in this browser');
    return;
  }
  buildLever();
  document.addEventListener('keydown', onKey);
  document.addEventListener('visibilitychange', onVisible);
  window.addEventListener('gamepaddisconnected', (event) => page.gamepads.delete(event.gamepad.index));
  $('start').addEventListener('click', start);
  $('copy').addEventListener('click', copyScript);
  $('download').addEventListener('click', downloadWav);
  $('volume').addEventListener('input', (event) => { if (page.gain) page.gain.gain.value = Number(event.target.value); });
  $('share').addEventListener('click', (event) => {
    if (!currentScript()) { event.preventDefault(); note('Nothing to share yet: start the sound and drive.'); }
  });
  window.addEventListener('hashchange', () => location.reload());
  requestAnimationFrame(frame);

  page.wasm = await compileCore();
  page.core = await loadCore(page.wasm);
  $('version').textContent = `Version ${page.core.version}.`;
  try {
    page.link = parseLink();
  } catch (error) {
    if (!(error instanceof ScriptError)) throw error;
    showProblem(`This link's drive cannot be played: ${error.message}`);
    setState('the link is broken');
    $('start-sub').textContent = 'or press a key, to drive yourself';
    $('start').hidden = false;
    return;
  }
  showScript();
  if (page.link) {
    $('start-sub').textContent = `plays the linked drive: ${duration(page.link.levers.length)} from standstill`;
    // Where autoplay is allowed the context runs at once; elsewhere it waits for a gesture.
    createContext();
    page.ctx.resume();
    await new Promise((resolve) => setTimeout(resolve, AUTOPLAY_WAIT_MS));
    if (page.started) return;
    if (page.ctx.state === 'running') {
      await startSound();
      return;
    }
  }
  setState('ready');
  $('start').hidden = false;
}

main().catch((error) => {
  showFault(`ZARN could not load: ${error.message}`);
  setState('failed to load');
});
