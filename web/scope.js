// The oscilloscope: the last 100 ms of both channels, fitted to their range.
import { FRAMES_PER_TICK } from './core.js';
import { $, page } from './state.js';

const SCOPE_FRAMES = 2 * FRAMES_PER_TICK;  // two ticks, 100 ms
const SCOPE_MIN_RANGE = 0.02;     // the scope's gain stops at 1/0.02: silence stays flat
const SCOPE_RANGE_DECAY = 0.97;  // per frame: the gain follows a quieter sound within a second

const scopeData = [new Float32Array(8192), new Float32Array(8192)];
let scopeRange = SCOPE_MIN_RANGE;
// A column per CSS pixel and a row per device pixel: at a phone's pixel ratio
// of 3, a column per device pixel makes the scope cost more than the rest of
// the frame, for a trace no sharper.
function fitScope(canvas) {
  const width = Math.max(1, Math.round(canvas.clientWidth));
  const height = Math.max(1, Math.round(canvas.clientHeight * (window.devicePixelRatio || 1)));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
}

export function drawScope() {
  const canvas = $('scope');
  fitScope(canvas);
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
