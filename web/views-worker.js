// Draws the views on the canvases the page hands over (views.js): the page's
// thread only reads the analysers, and the pixels never pass through it.
import { createViews } from './views-draw.js';

let handle = null;

onmessage = ({ data }) => {
  if (data.canvases) {
    handle = createViews(data.canvases);
    return;
  }
  const drew = handle(data);
  // The frame's buffers back, for the page to fill again.
  if (data.frame) {
    postMessage({ frame: data.frame, drew }, [...data.frame.channels.map((channel) => channel.buffer), data.frame.bins.buffer]);
  }
};
