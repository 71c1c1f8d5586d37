// The oscilloscope: the last 100 ms of both channels, fitted to their range.
// It draws on the canvas it is given (the views' worker's or the page's own)
// and touches no page element.
import { FRAMES_PER_TICK } from './core.js';

export const SCOPE_FRAMES = 2 * FRAMES_PER_TICK;  // two ticks, 100 ms
const SCOPE_MIN_RANGE = 0.02;     // the scope's gain stops at 1/0.02: silence stays flat
const SCOPE_RANGE_DECAY = 0.97;  // per frame: the gain follows a quieter sound within a second
const BACKGROUND = '#0b1016';
const GRID = '#1f2a36';
const COLOURS = ['rgba(255, 184, 77, 0.9)', 'rgba(94, 184, 255, 0.75)'];

export function createScope(canvas) {
  const g = canvas.getContext('2d', { alpha: false });
  let columns = 1;  // one per CSS pixel: a phone's extra device pixels add cost, not detail
  let ratio = 1;
  let range = SCOPE_MIN_RANGE;
  let edges = new Int32Array(2);  // each column's first device pixel, and the width's

  function background() {
    const { width, height } = canvas;
    g.fillStyle = BACKGROUND;
    g.fillRect(0, 0, width, height);
    g.fillStyle = GRID;
    const line = Math.max(1, Math.round(ratio));  // a CSS pixel wide
    for (let ms = 10; ms < 100; ms += 10) g.fillRect(Math.round((ms / 100) * width), 0, line, height);
  }

  return {
    // Sized to its box in CSS pixels at `scale` device pixels each, and cleared.
    resize(cssWidth, cssHeight, scale) {
      columns = Math.max(1, Math.round(cssWidth));
      ratio = scale;
      canvas.width = Math.max(1, Math.round(cssWidth * scale));
      canvas.height = Math.max(1, Math.round(cssHeight * scale));
      edges = Int32Array.from({ length: columns + 1 }, (_, x) => Math.round((x * canvas.width) / columns));
      background();
    },

    // Both channels' last SCOPE_FRAMES samples.
    draw(channels) {
      const { height } = canvas;
      background();
      // Fitted to the range of the samples shown, so quiet modes fill the view too.
      let low = Infinity;
      let high = -Infinity;
      for (const data of channels) {
        for (let i = 0; i < data.length; i++) {
          const v = data[i];
          if (v < low) low = v;
          if (v > high) high = v;
        }
      }
      range = Math.max((high - low) / 2, SCOPE_MIN_RANGE, range * SCOPE_RANGE_DECAY);
      const half = (height * 0.46) / range;
      const middle = height / 2 + ((high + low) / 2) * half;  // where zero is
      g.fillRect(0, Math.round(middle), canvas.width, 1);
      channels.forEach((data, channel) => {
        g.fillStyle = COLOURS[channel];
        // Each column's span of samples as one bar from its lowest to its highest.
        for (let x = 0; x < columns; x++) {
          const from = Math.floor((x * SCOPE_FRAMES) / columns);
          const to = Math.max(from + 1, Math.floor(((x + 1) * SCOPE_FRAMES) / columns));
          let min = data[from];
          let max = min;
          for (let i = from + 1; i < to; i++) {
            if (data[i] < min) min = data[i];
            if (data[i] > max) max = data[i];
          }
          g.fillRect(edges[x], middle - max * half, edges[x + 1] - edges[x], Math.max(1, (max - min) * half));
        }
      });
    },
  };
}
