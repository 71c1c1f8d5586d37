// Gamepads and one-handle master controllers, as the desktop program maps
// them: the first axis (a gamepad's left stick, left to right) cut into one
// equal zone per notch (12 for the built-in) from full power to full brake; D-pad up or the left shoulder
// one notch toward power, D-pad down or the right shoulder toward brake, A to
// neutral. Only changes count: the axis moves the lever when it crosses into
// another zone, a quarter of a zone past the boundary, and where it stands
// when first seen is no move, so a resting stick never overrides the keys.
import { moveLever } from './lever.js';
import { page } from './state.js';

const PAD_BUTTONS = { 12: -1, 4: -1, 13: 1, 5: 1 };  // standard mapping's D-pad and shoulders
const PAD_NEUTRAL_BUTTON = 0;

const zones = () => page.drive.leverMax - page.drive.leverMin + 1;
const padZone = (axis) => Math.min(Math.max(Math.floor(((axis + 1) / 2) * zones()), 0), zones() - 1);

function padAxisZone(axis, held) {
  const width = 2 / zones();  // of the axis's -1 .. 1
  const low = -1 + held * width;
  if (axis >= low - width / 4 && axis < low + width + width / 4) return held;
  return padZone(axis);
}

export function pollGamepads() {
  if (!navigator.getGamepads || !page.drive) return;
  for (const pad of navigator.getGamepads()) {
    if (!pad) continue;
    const axis = pad.axes[0] ?? 0;
    const pressed = pad.buttons.map((button) => button.pressed);
    const last = page.gamepads.get(pad.index);
    const zone = last ? padAxisZone(axis, last.zone) : padZone(axis);
    page.gamepads.set(pad.index, { zone, pressed });
    if (!last) continue;
    if (zone !== last.zone) moveLever(page.drive.leverMin + zone);
    pressed.forEach((down, i) => {
      if (!down || last.pressed[i]) return;
      if (i === PAD_NEUTRAL_BUTTON) moveLever(0);
      else if (i in PAD_BUTTONS) moveLever(page.lever + PAD_BUTTONS[i]);
    });
  }
}
