// Starting the sound: the audio context, the worklet that plays the drive and
// the analysers the views read; the context's pauses and resumptions.
import { SAMPLE_RATE } from './core.js';
import { onWorkletMessage } from './reports.js';
import { SPECTRUM_FFT_SIZE } from './spectrogram.js';
import { $, hideStart, offerStart, onContextState, page, setState, showFault, test, testing } from './state.js';

const AUTOPLAY_WAIT_MS = 400;   // how long a context created without a gesture may take to start
const RESUME_WAIT_MS = 3000;    // how long a resumed context may take (Firefox's take 1.2-1.9 s to start)

export function createContext() {
  page.ctx = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'interactive' });
  page.ctx.addEventListener('statechange', onContextState);
}

// On a gesture: the context is created and resumed before any await, while
// the gesture still counts.
export function start() {
  if (!page.ctx) createContext();
  page.ctx.resume().catch(() => {});  // a refusal shows as a context that stays suspended
  hideStart();
  page.noOutput = false;
  setTimeout(checkOutput, RESUME_WAIT_MS);
  if (page.started) return;
  startSound().catch((error) => showFault(`The sound could not start: ${error.message}`));
}

// A context still not running after a gesture: the browser has no sound output to give.
function checkOutput() {
  if (!page.started || page.ctx.state === 'running' || !$('start').hidden) return;
  page.noOutput = true;
  setState('no sound output');
  offerStart('No sound output is available: connect or switch on headphones or speakers '
    + '(or free them from another program), then click or press a key to try again');
}

export async function startSound() {
  page.started = true;
  hideStart();
  if (page.linkProblem) $('problem').hidden = true;  // driving yourself instead of the broken link
  const ctx = page.ctx;
  if (ctx.sampleRate !== SAMPLE_RATE) throw new Error(`the browser runs audio at ${ctx.sampleRate} Hz, not ${SAMPLE_RATE} Hz`);
  await ctx.audioWorklet.addModule(new URL('drive-processor.js', import.meta.url));
  // The path to the speakers: a gain of exactly 1 unless the user turns it down.
  page.gain = new GainNode(ctx, { gain: Number($('volume').value) });
  page.gain.connect(ctx.destination);
  // The views tap the sound on a side branch.
  page.split = new ChannelSplitterNode(ctx, { numberOfOutputs: 2 });
  const scope = [0, 1].map(() => new AnalyserNode(ctx, { fftSize: 8192 }));
  const spectrum = new AnalyserNode(ctx, { fftSize: SPECTRUM_FFT_SIZE, smoothingTimeConstant: 0, minDecibels: -110, maxDecibels: -25 });
  page.split.connect(scope[0], 0);
  page.split.connect(scope[1], 1);
  page.analysers = { scope, spectrum };
  playDrive();
}

// A worklet node that plays page.drive's definition from standstill (a
// link's script first), into the gain and the views; the ticks it reports
// go into a recorder here, whose script the page shows.
function playDrive() {
  const node = new AudioWorkletNode(page.ctx, 'zarn-drive', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: {
      wasmModule: page.wasm, definition: page.definition, script: page.link?.text ?? null, tap: testing, sound: page.sound,
    },
  });
  page.recorder = page.core.createRecorder(page.drive);
  node.port.onmessage = onWorkletMessage;
  node.onprocessorerror = () => showFault('The sound engine stopped with an error.');
  node.connect(page.gain);
  node.connect(page.split);
  node.connect(page.analysers.spectrum);
  page.node = node;
  page.replaying = page.link !== null;
  onContextState();
}

// The drive now in page.drive and page.definition, from standstill with the
// lever at N, once the sound has started: the old node stops, its reports and
// recording with it.
export function restartDrive() {
  if (!page.node) return;  // still starting: it will play the new drive
  const old = page.node;
  old.port.onmessage = null;
  old.port.postMessage({ stop: true });
  old.disconnect();
  page.recorder.destroy();
  Object.assign(page, {
    node: null, link: null, replaying: false, tookOver: false, recorder: null, recorded: '', lastTick: 0, shown: [],
    press: null, lever: 0,
  });
  if (test) Object.assign(test, { taps: [], infos: [], latencies: [] });
  $('replay').hidden = true;
  playDrive();
}

// A link plays at once where the browser allows sound without a gesture;
// true when it did. A context that starts later (Firefox's takes up to 2 s)
// still plays the link, unless a gesture has started it first.
export async function autoplay() {
  createContext();
  const running = page.ctx.resume().then(() => {
    if (!page.started) startSound().catch((error) => showFault(`The sound could not start: ${error.message}`));
  });
  await Promise.race([running, new Promise((resolve) => setTimeout(resolve, AUTOPLAY_WAIT_MS))]);
  return page.started;
}

// Back to a hidden tab or after a device change: pick up where the sound
// stopped where the browser lets the page; else the start control stays up.
export function onVisible() {
  if (document.visibilityState !== 'visible' || !page.started || page.ctx.state === 'running') return;
  page.ctx.resume().catch(() => {});
}

// Ends a link's replay early: the lever stays where the link had it.
export function takeLever() {
  if (page.replaying) page.node.port.postMessage({ take: true });
}
