// Gamepads and one-handle master controllers through the browser's Gamepad
// API, mapped to lever moves by the core as in the desktop program: the
// standard mapping's first axis, its buttons as the classic joystick's
// (A is button 1, the shoulders buttons 5 and 6) and its D-pad as the
// joystick's point of view.
import { POV_CENTRED } from './core.js';
import { moveLever } from './lever.js';
import { page } from './state.js';

const AXIS_STEPS = 65535;  // the axis's -1 .. 1 as 0 .. 65535, as a joystick reports it
const DPAD = { up: 12, down: 13, left: 14, right: 15 };  // the standard mapping's D-pad buttons

// Hundredths of a degree clockwise from up, as a joystick's point of view.
function pov(pressed) {
  const up = pressed[DPAD.up];
  const down = pressed[DPAD.down];
  const left = pressed[DPAD.left];
  const right = pressed[DPAD.right];
  if (up) return left ? 31500 : right ? 4500 : 0;
  if (down) return left ? 22500 : right ? 13500 : 18000;
  if (right) return 9000;
  if (left) return 27000;
  return POV_CENTRED;
}

function reading(pad) {
  const pressed = pad.buttons.map((button) => button.pressed);
  let buttons = 0;
  pressed.forEach((down, i) => { if (down && i < 32 && !Object.values(DPAD).includes(i)) buttons |= 1 << i; });
  const axis = Math.min(Math.max(pad.axes[0] ?? 0, -1), 1);
  return { x: Math.round(((axis + 1) / 2) * AXIS_STEPS), xMin: 0, xMax: AXIS_STEPS, buttons: buttons >>> 0, pov: pov(pressed) };
}

export function pollGamepads() {
  if (!navigator.getGamepads || !page.drive) return;
  for (const pad of navigator.getGamepads()) {
    if (!pad) continue;
    let controller = page.gamepads.get(pad.index);
    if (!controller) {
      controller = page.core.createController(page.drive);
      page.gamepads.set(pad.index, controller);
    }
    const target = controller.update(reading(pad), page.lever);
    if (target !== null) moveLever(target);
  }
}

export function forgetGamepad(index) {
  page.gamepads.get(index)?.destroy();
  page.gamepads.delete(index);
}
