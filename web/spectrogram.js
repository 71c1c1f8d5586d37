// The spectrogram: 0-5 kHz over the last 8 s, a column per device pixel
// scrolled in from the right. Columns are written once into a ring as wide as
// the view; the view is the ring's two pieces copied side by side, oldest
// first, so a frame draws only its new columns and never reads the view back.
// It draws on the canvas it is given and touches no page element. After a
// stall (a hidden tab draws no frames) the time missed is a plain gap, not
// the latest spectrum copied across it.
import { SAMPLE_RATE } from './core.js';

export const SPECTRUM_FFT_SIZE = 4096;
const SPECTRO_TOP_HZ = 5000;
const SPECTRO_SECONDS = 8;
const SPECTRO_MAX_FILL_S = 0.25;  // a late frame fills at most this much with its spectrum
const BACKGROUND = '#0c101c';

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

// `makeCanvas(width, height)` gives the ring: an OffscreenCanvas, or a canvas element where there is none.
export function createSpectrogram(canvas, makeCanvas) {
  const g = canvas.getContext('2d', { alpha: false });
  let ring = null;
  let ringG = null;
  let rows = null;    // the analyser's bin shown on each row
  let column = null;  // the new column's pixels
  let at = 0;         // where the next column goes in the ring: its oldest
  let carry = 0;      // columns due but not yet drawn, a fraction of one

  return {
    resize(cssWidth, cssHeight, scale) {
      const width = Math.max(1, Math.round(cssWidth * scale));
      const height = Math.max(1, Math.round(cssHeight * scale));
      canvas.width = width;
      canvas.height = height;
      ring = makeCanvas(width, height);
      ringG = ring.getContext('2d', { alpha: false });
      for (const context of [g, ringG]) {
        context.fillStyle = BACKGROUND;
        context.fillRect(0, 0, width, height);
      }
      const hzPerBin = SAMPLE_RATE / SPECTRUM_FFT_SIZE;
      rows = Int32Array.from({ length: height },
        (_, y) => Math.floor(((1 - (y + 0.5) / height) * SPECTRO_TOP_HZ) / hzPerBin));
      column = new ImageData(1, height);
      at = 0;
      carry = 0;
    },

    // The analyser's latest spectrum (bytes per bin) and the time it stands for, in ms.
    draw(bins, elapsedMs) {
      const { width, height } = canvas;
      carry += (elapsedMs / 1000 / SPECTRO_SECONDS) * width;
      const dx = Math.min(Math.floor(carry), width);
      if (dx < 1) return;
      carry -= dx;
      const pixels = new Uint32Array(column.data.buffer);
      for (let y = 0; y < height; y++) pixels[y] = PALETTE[bins[rows[y]]];
      const gap = dx - Math.min(dx, Math.max(1, Math.round((SPECTRO_MAX_FILL_S / SPECTRO_SECONDS) * width)));
      ringG.fillStyle = BACKGROUND;
      for (let i = 0; i < dx; i++) {
        if (i < gap) ringG.fillRect(at, 0, 1, height);
        else ringG.putImageData(column, at, 0);
        at = (at + 1) % width;
      }
      g.drawImage(ring, at, 0, width - at, height, 0, 0, width - at, height);
      if (at > 0) g.drawImage(ring, 0, 0, at, height, width - at, 0, at, height);
    },
  };
}
