// The views' drawing, wherever it runs (views.js says where): the scope and
// the spectrogram on the canvases given, sized and fed by messages.
import { createScope } from './scope.js';
import { createSpectrogram } from './spectrogram.js';

// The handler takes {size: {scope, spectrogram}}, each [CSS width, CSS
// height, device pixels per CSS pixel], or {frame: {channels, bins}, elapsed}
// to draw.
export function createViews(canvases) {
  const scope = createScope(canvases.scope);
  const spectrogram = createSpectrogram(canvases.spectrogram);
  return (message) => {
    if (message.size) {
      scope.resize(...message.size.scope);
      spectrogram.resize(...message.size.spectrogram);
    } else {
      scope.draw(message.frame.channels);
      spectrogram.draw(message.frame.bins, message.elapsed);
    }
  };
}
