// The spectrogram: 0-5 kHz over the last 8 s, a column per device pixel
// scrolled in from the right. Columns are written once into a ring of pixels
// as wide as the view; the view is the ring's two pieces put side by side,
// oldest first (0.05 ms a frame at 660 x 336, where copying a ring canvas took
// 0.9). It draws on the canvas it is given and touches no page element. After a
// stall (a hidden tab draws no frames) the time missed is one gap in a colour
// of its own, not the latest spectrum copied across it, and the next frame
// draws on from the present: time older than the view is dropped, not owed.
import { SAMPLE_RATE } from './core.js';

export const SPECTRUM_FFT_SIZE = 4096;
const SPECTRO_TOP_HZ = 5000;
const SPECTRO_SECONDS = 8;
const SPECTRO_MAX_FILL_S = 0.25;  // a late frame fills at most this much with its spectrum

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
const BACKGROUND = PALETTE[0];  // #0c101c, silence's colour
const GAP = (255 << 24) | (64 << 16) | (49 << 8) | 42;  // #2a3140: time not drawn, a colour no spectrum has

export function createSpectrogram(canvas) {
  const g = canvas.getContext('2d', { alpha: false });
  let ring = null;    // the columns' pixels, as wide and high as the view
  let pixels = null;  // the ring's, one word each
  let rows = null;    // the analyser's bin shown on each row
  let at = 0;         // where the next column goes in the ring: its oldest
  let carry = 0;      // columns due but not yet drawn, a fraction of one

  return {
    resize(cssWidth, cssHeight, scale) {
      const width = Math.max(1, Math.round(cssWidth * scale));
      const height = Math.max(1, Math.round(cssHeight * scale));
      canvas.width = width;
      canvas.height = height;
      ring = new ImageData(width, height);
      pixels = new Uint32Array(ring.data.buffer);
      pixels.fill(BACKGROUND);
      g.putImageData(ring, 0, 0);
      const hzPerBin = SAMPLE_RATE / SPECTRUM_FFT_SIZE;
      rows = Int32Array.from({ length: height },
        (_, y) => Math.floor(((1 - (y + 0.5) / height) * SPECTRO_TOP_HZ) / hzPerBin));
      at = 0;
      carry = 0;
    },

    // The analyser's latest spectrum (bytes per bin) and the time it stands for, in ms.
    draw(bins, elapsedMs) {
      const { width, height } = canvas;
      carry += (elapsedMs / 1000 / SPECTRO_SECONDS) * width;
      const due = Math.floor(carry);
      if (due < 1) return;
      carry -= due;  // a fraction of a column: it adds up over the next frames
      const dx = Math.min(due, width);  // any more is older than the view shows
      const gap = dx - Math.min(dx, Math.max(1, Math.round((SPECTRO_MAX_FILL_S / SPECTRO_SECONDS) * width)));
      for (let i = 0; i < dx; i++) {
        for (let y = 0; y < height; y++) pixels[y * width + at] = i < gap ? GAP : PALETTE[bins[rows[y]]];
        at = (at + 1) % width;
      }
      // The ring's two pieces straight from its pixels, oldest first: no canvas is read back.
      g.putImageData(ring, -at, 0, at, 0, width - at, height);
      if (at > 0) g.putImageData(ring, width - at, 0, 0, 0, at, height);
    },
  };
}
