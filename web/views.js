// The views, drawn off the page's thread: both canvases are handed to a worker
// (views-worker.js) that draws what this thread reads from the analysers each
// frame, so a phone's frame here is three analyser reads and a message. Where
// the browser cannot hand a canvas over, the same drawing runs here. The
// drawing starts with the sound: by then the service worker holds the
// worker's modules, which a first visit would otherwise fetch a second time.
import { INVERTER_VIEWS } from './inverter-views.js';
import { SCOPE_FRAMES } from './scope.js';
import { createViews } from './views-draw.js';
import { $, page, showFault, test } from './state.js';

// Device pixels per CSS pixel at most: a phone's third one multiplies the
// pixels to draw and hand on by 2.25 for a picture no sharper at arm's length.
const MAX_RATIO = 2;
const IN_FLIGHT = 2;  // frames the drawing may hold; a drawing further behind gets none

let send = null;      // hands a message (and its buffers) to the drawing
const spare = [];     // frames' buffers the drawing has given back
let boxes = null;     // the canvases' CSS sizes, from the layout's own observer
let ratio = 0;
let sized = false;    // the drawing has had the canvases' sizes
let inFlight = 0;
let lastSent = null;  // the time of the last frame sent while the sound ran
let scratch = null;   // a scope analyser's whole window
let signals = null;   // the newest tick's signals from the worklet, not yet drawn
let asked = null;     // the worklet node asked for its signals
let askedTrace = false; // and for the carrier trace with them
let askedLoad = false;  // and for a default load's currents
// On a phone two inverter views at a time: choosing a third lets the first go.
const PHONE = '(max-width: 600px)';
const PHONE_VIEWS = 2;
let chosen = [];

const views = () => ({
  scope: $('scope'), spectrogram: $('spectrogram'), ...Object.fromEntries(INVERTER_VIEWS.map((kind) => [kind, $(`view-${kind}`)])),
});

// The worklet's signals of a tick (reports.js hands them on while a view is chosen).
export function takeSignals(message) {
  signals = message;
}

function choose(kind, on) {
  chosen = chosen.filter((k) => k !== kind);
  if (on) chosen.push(kind);
  if (window.matchMedia(PHONE).matches) {
    while (chosen.length > PHONE_VIEWS) $(`choose-${chosen.shift()}`).checked = false;
  }
  for (const k of INVERTER_VIEWS) $(`view-${k}`).hidden = !chosen.includes(k);
  signals = null;
  send?.({ shown: [...chosen] });
}

function startDrawing() {
  const canvases = views();
  if (typeof canvases.scope.transferControlToOffscreen === 'function') {
    const worker = new Worker(new URL('views-worker.js', import.meta.url), { type: 'module' });
    const offscreen = Object.fromEntries(Object.entries(canvases).map(([name, canvas]) => [name, canvas.transferControlToOffscreen()]));
    worker.postMessage({ canvases: offscreen }, Object.values(offscreen));
    worker.onmessage = (event) => { if (event.data.frame) drawn(event.data.frame, event.data.drew); };
    worker.onerror = (event) => showFault(`The views failed: ${event.message}`);
    send = (message, transfer) => worker.postMessage(message, transfer);
  } else {
    const handle = createViews(canvases);
    send = (message) => {
      const drew = handle(message);
      if (message.frame) drawn(message.frame, drew);
    };
  }
  send({ shown: [...chosen] });
  resize();
}

export function startViews() {
  for (const kind of INVERTER_VIEWS) {
    const box = $(`choose-${kind}`);
    box.addEventListener('change', () => choose(kind, box.checked));
  }
  const canvases = views();
  // Sizes come from the layout as it happens: the frame loop reads none.
  const observer = new ResizeObserver((entries) => {
    boxes ??= {};
    for (const { target, contentRect } of entries) boxes[target.id] = [contentRect.width, contentRect.height];
    resize();
  });
  for (const canvas of Object.values(canvases)) observer.observe(canvas);
}

function resize() {
  ratio = window.devicePixelRatio || 1;
  if (!send || !boxes?.scope || !boxes?.spectrogram) return;
  const scale = Math.min(ratio, MAX_RATIO);
  sized = true;
  const size = { scope: [...boxes.scope, scale], spectrogram: [...boxes.spectrogram, scale] };
  for (const kind of INVERTER_VIEWS) if (boxes[`view-${kind}`]) size[kind] = [...boxes[`view-${kind}`], scale];
  send({ size });
}

function drawn(frame, drew) {
  spare.push(frame);
  inFlight--;
  if (test) {
    test.viewFrames++;
    for (const kind of drew) test.inverterFrames[kind] = (test.inverterFrames[kind] ?? 0) + 1;
  }
}

// A frame of the page: the analysers' latest, to the drawing.
export function drawViews(now) {
  if ((window.devicePixelRatio || 1) !== ratio) resize();  // moved to another screen, or zoomed
  if (!page.analysers || page.ctx.state !== 'running') { lastSent = null; return; }
  if (!send) startDrawing();
  if (!sized) return;
  // Hidden, nothing is drawn (Firefox still runs a frame every few seconds):
  // the first frame back shows the whole spell as one gap.
  if (document.hidden) return;
  if (inFlight === IN_FLIGHT) return;
  const { scope, spectrum } = page.analysers;
  scratch ??= new Float32Array(scope[0].fftSize);
  const frame = spare.pop()
    ?? { channels: [new Float32Array(SCOPE_FRAMES), new Float32Array(SCOPE_FRAMES)], bins: new Uint8Array(spectrum.frequencyBinCount) };
  scope.forEach((analyser, channel) => {
    analyser.getFloatTimeDomainData(scratch);
    frame.channels[channel].set(scratch.subarray(scratch.length - SCOPE_FRAMES));
  });
  spectrum.getByteFrequencyData(frame.bins);
  const elapsed = lastSent === null ? 0 : now - lastSent;
  lastSent = now;
  inFlight++;
  // The worklet posts each tick's signals while a view is chosen, with the
  // carrier trace while the legs are, a default load's currents while the
  // currents are (and a new drive's node is asked again).
  const wanted = chosen.length > 0;
  const trace = chosen.includes('legs');
  const load = chosen.includes('current');
  if (asked !== (wanted ? page.node : null) || askedTrace !== trace || askedLoad !== load) {
    page.node?.port.postMessage({ signals: wanted, trace, load });
    asked = wanted ? page.node : null;
    askedTrace = trace;
    askedLoad = load;
  }
  const tick = wanted ? signals : null;
  signals = null;
  const buffers = [...frame.channels.map((data) => data.buffer), frame.bins.buffer];
  if (tick) buffers.push(tick.data.buffer);
  if (tick?.trace) buffers.push(tick.trace.buffer);
  if (tick?.load) buffers.push(tick.load.buffer);
  send({ frame, elapsed, signals: tick }, buffers);
}
