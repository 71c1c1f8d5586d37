// The views' drawing, wherever it runs (views.js says where): the scope and
// the spectrogram on the canvases given, sized and fed by messages.
import { INVERTER_VIEWS, createInverterView } from './inverter-views.js';
import { createScope } from './scope.js';
import { createSpectrogram } from './spectrogram.js';

// The handler takes {size: {scope, spectrogram, legs, …}}, each [CSS width,
// CSS height, device pixels per CSS pixel], {shown: [the inverter views
// chosen]}, or {frame: {channels, bins}, elapsed, signals} to draw (signals:
// the newest tick's, or none); it returns the inverter views it drew.
export function createViews(canvases) {
  const scope = createScope(canvases.scope);
  const spectrogram = createSpectrogram(canvases.spectrogram);
  const inverter = Object.fromEntries(INVERTER_VIEWS.map((kind) => [kind, createInverterView(canvases[kind], kind)]));
  let shown = [];  // the inverter views chosen
  return (message) => {
    if (message.size) {
      scope.resize(...message.size.scope);
      spectrogram.resize(...message.size.spectrogram);
      for (const kind of INVERTER_VIEWS) if (message.size[kind]) inverter[kind].resize(...message.size[kind]);
    } else if (message.shown) {
      shown = message.shown;
    } else {
      scope.draw(message.frame.channels);
      spectrogram.draw(message.frame.bins, message.elapsed);
      // The newest tick's signals, when one came since the last frame.
      if (message.signals) for (const kind of shown) inverter[kind].draw(message.signals);
    }
    return message.signals ? shown : [];
  };
}
