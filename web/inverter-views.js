// The inverter's views on the page: the legs, the line voltages, the phase
// currents and the voltage hexagon, drawn from the last tick's signals as
// the core gives them (zarn_drive_last_signals: legs U, V, W from 0 to 1 of
// the DC link, lines U−V, V−W, W−U, then a motor's currents), the tick's
// 2205 frames across. Behind the legs, the tick's carrier trace
// (zarn_drive_last_carrier_trace): the carriers and references of a
// comparison model, or a locked segments mode's segment grid. A drive
// without a [motor] shows a default load's currents, the core's
// (zarn_drive_default_load_currents), labelled as such. It draws on
// the canvas it is given and touches no page element.
import { TRACE_CHANNELS } from './zarn-abi.js';

export const INVERTER_VIEWS = ['legs', 'line', 'current', 'hexagon'];

const BACKGROUND = '#0b1016';
const GRID = '#1f2a36';
const CAPTION = '#8c93a1';
const LEG = '#ffffff';
const PHASES = ['#f25959', '#59d973', '#6699ff'];
const TRAJECTORY = '#ffd933';
const CARRIER = 'rgba(128, 128, 140, 0.8)';
const SEGMENT = 'rgba(128, 128, 140, 0.6)';

export function createInverterView(canvas, kind) {
  const g = canvas.getContext('2d', { alpha: false });
  let ratio = 1;

  function clear() {
    g.fillStyle = BACKGROUND;
    g.fillRect(0, 0, canvas.width, canvas.height);
  }

  // Channel `c`'s values over the tick, in a row from `top` of `height`, `low` at its bottom and `high` at its top.
  function trace(data, channels, c, top, height, low, high, colour) {
    const frames = data.length / channels;
    const { width } = canvas;
    g.strokeStyle = colour;
    g.lineWidth = 1.5 * ratio;
    g.beginPath();
    for (let x = 0; x < width; x++) {
      const value = data[Math.min(frames - 1, Math.floor((x * frames) / width)) * channels + c];
      const y = top + height * (1 - (Math.max(low, Math.min(high, value)) - low) / (high - low));
      if (x === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
  }

  function rows(data, channels, first, low, high, colours, behind = null) {
    const h = canvas.height / 3;
    const pad = 4 * ratio;
    for (let row = 0; row < 3; row++) {
      g.fillStyle = GRID;
      g.fillRect(0, Math.round(row * h + h / 2), canvas.width, Math.max(1, Math.round(ratio)));
      behind?.(row, row * h + pad, h - 2 * pad);
      trace(data, channels, first + row, row * h + pad, h - 2 * pad, low, high, colours[row]);
    }
  }

  // Behind leg `leg`'s row: its carrier (and a three-level leg's second one)
  // and its reference on −1 … 1 over the leg's 0 … 1, or a line where each
  // segment begins. Segments and angle patterns have carriers of 0; angle
  // patterns have no segment either, so nothing is drawn behind them.
  function carrierTrace(data, leg, top, height) {
    const frames = data.length / TRACE_CHANNELS;
    if (data[TRACE_CHANNELS - 1] >= 0) {
      g.fillStyle = SEGMENT;
      for (let n = 1; n < frames; n++) {
        const at = n * TRACE_CHANNELS + TRACE_CHANNELS - 1;
        if (data[at] === data[at - TRACE_CHANNELS]) continue;
        g.fillRect(Math.round((n * canvas.width) / frames), top, Math.max(1, Math.round(ratio)), height);
      }
      return;
    }
    let compared = false;
    let threeLevel = false;
    for (let i = 0; i < data.length; i += TRACE_CHANNELS) {
      compared ||= data[i + leg] !== 0 || data[i + 6 + leg] !== 0;
      threeLevel ||= data[i + 3 + leg] !== data[i + leg];
    }
    if (!compared) return;
    trace(data, TRACE_CHANNELS, leg, top, height, -1, 1, CARRIER);
    if (threeLevel) trace(data, TRACE_CHANNELS, 3 + leg, top, height, -1, 1, CARRIER);
    trace(data, TRACE_CHANNELS, 6 + leg, top, height, -1, 1, PHASES[leg]);
  }

  // A [motor]'s currents (channels 6 … 8), else the core's default load's (`load`, 3 a frame).
  function currents(data, channels, load) {
    const caption = (text, y) => {
      g.fillStyle = CAPTION;
      g.font = `${12 * ratio}px sans-serif`;
      g.fillText(text, 8 * ratio, y * ratio);
    };
    const [values, stride, first] = channels >= 9 ? [data, channels, 6] : [load, 3, 0];
    if (!values) {
      caption('this drive has no [motor]', 20);
      return;
    }
    let peak = 0;
    for (let i = 0; i < values.length; i += stride) {
      for (let c = first; c < first + 3; c++) peak = Math.max(peak, Math.abs(values[i + c]));
    }
    const full = peak > 0 ? peak : 1;
    for (let c = 0; c < 3; c++) trace(values, stride, first + c, 4 * ratio, canvas.height - 8 * ratio, -full, full, PHASES[c]);
    caption(`±${full.toPrecision(3)} A`, 16);
    if (values === load) caption('a default load: 1 Ω, 5 mH, 1500 V (no [motor])', 32);
  }

  // α = 2/3 (u − (v + w)/2), β = (v − w)/√3 of the link; the six corners at 2/3.
  function hexagon(data, channels) {
    const { width, height } = canvas;
    const unit = (0.42 * Math.min(width, height)) / (2 / 3);
    const cx = width / 2;
    const cy = height / 2;
    g.strokeStyle = GRID;
    g.lineWidth = ratio;
    g.beginPath();
    for (let i = 0; i <= 6; i++) {
      const a = (Math.PI / 3) * i;
      const x = cx + (2 / 3) * unit * Math.cos(a);
      const y = cy - (2 / 3) * unit * Math.sin(a);
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
    g.strokeStyle = TRAJECTORY;
    g.lineWidth = 1.5 * ratio;
    g.beginPath();
    for (let i = 0; i < data.length; i += channels) {
      const [u, v, w] = [data[i], data[i + 1], data[i + 2]];
      const x = cx + unit * (2 / 3) * (u - (v + w) / 2);
      const y = cy - unit * ((v - w) / Math.sqrt(3));
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
  }

  return {
    resize(cssWidth, cssHeight, scale) {
      ratio = scale;
      canvas.width = Math.max(1, Math.round(cssWidth * scale));
      canvas.height = Math.max(1, Math.round(cssHeight * scale));
      clear();
    },
    // One tick's signals, `channels` interleaved floats a frame, its carrier
    // trace and a default load's currents (each or null).
    draw({ data, channels, trace: carriers, load }) {
      clear();
      if (kind === 'legs') {
        rows(data, channels, 0, 0, 1, [LEG, LEG, LEG],
          carriers ? (leg, top, height) => carrierTrace(carriers, leg, top, height) : null);
      }
      else if (kind === 'line') rows(data, channels, 3, -1, 1, PHASES);
      else if (kind === 'current') currents(data, channels, load);
      else hexagon(data, channels);
    },
  };
}
