// The spectrogram: 0-5 kHz over the last 8 s, a column per frame scrolled in
// from the right.
import { SAMPLE_RATE } from './core.js';
import { $, fitCanvas, page } from './state.js';

const SPECTRO_TOP_HZ = 5000;
const SPECTRO_SECONDS = 8;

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
export function drawSpectrogram(now) {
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
