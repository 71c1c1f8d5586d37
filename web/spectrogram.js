// The spectrogram: 0-5 kHz over the last 8 s, a column per frame scrolled in
// from the right. The canvas is a ring twice the view's width: each column is
// drawn at its place in both halves, so the last view-width of columns always
// lies in one piece, and the canvas moves under the view by a CSS transform.
// Scrolling copies no pixels: a phone's frame draws two columns and no more.
// The analyser holds only the latest spectrum: after a stall (a hidden tab
// draws no frames) the time missed is a plain gap, not that spectrum copied
// across it.
import { SAMPLE_RATE } from './core.js';
import { $, fitCanvas, page } from './state.js';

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

let spectroBins = null;
let spectroRows = null;
let spectroCarry = 0;
let spectroLast = 0;
let spectroColumn = null;  // the new column, one pixel wide
let spectroPixels = null;
let spectroAt = 0;         // where the next column goes in each half
export function drawSpectrogram(now) {
  const canvas = $('spectrogram');
  const g = canvas.getContext('2d');
  if (fitCanvas(canvas) || !spectroRows) {
    g.fillStyle = BACKGROUND;
    g.fillRect(0, 0, canvas.width, canvas.height);
    const hzPerBin = SAMPLE_RATE / 4096;
    spectroRows = Int32Array.from({ length: canvas.height },
      (_, y) => Math.floor(((1 - (y + 0.5) / canvas.height) * SPECTRO_TOP_HZ) / hzPerBin));
    spectroColumn = document.createElement('canvas');
    spectroColumn.width = 1;
    spectroColumn.height = canvas.height;
    spectroPixels = new ImageData(1, canvas.height);
    spectroAt = 0;
    canvas.style.transform = 'translateX(0)';
  }
  if (!page.analysers || page.ctx.state !== 'running') { spectroLast = now; return; }
  const analyser = page.analysers.spectrum;
  const half = Math.floor(canvas.width / 2);
  spectroBins ??= new Uint8Array(analyser.frequencyBinCount);
  spectroCarry += ((now - (spectroLast || now)) / 1000 / SPECTRO_SECONDS) * half;
  spectroLast = now;
  const dx = Math.min(Math.floor(spectroCarry), half);
  if (dx < 1) return;
  spectroCarry -= dx;
  analyser.getByteFrequencyData(spectroBins);
  const pixels = new Uint32Array(spectroPixels.data.buffer);
  for (let y = 0; y < canvas.height; y++) pixels[y] = PALETTE[spectroBins[spectroRows[y]]];
  spectroColumn.getContext('2d').putImageData(spectroPixels, 0, 0);
  const gap = dx - Math.min(dx, Math.max(1, Math.round((SPECTRO_MAX_FILL_S / SPECTRO_SECONDS) * half)));
  g.fillStyle = BACKGROUND;
  for (let i = 0; i < dx; i++) {
    if (i < gap) {
      g.fillRect(spectroAt, 0, 1, canvas.height);
      g.fillRect(spectroAt + half, 0, 1, canvas.height);
    } else {
      g.drawImage(spectroColumn, spectroAt, 0);
      g.drawImage(spectroColumn, spectroAt + half, 0);
    }
    spectroAt = (spectroAt + 1) % half;
  }
  canvas.style.transform = `translateX(${(-100 * spectroAt) / canvas.width}%)`;
}
