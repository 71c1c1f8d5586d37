// The lever: drawn from the position, moved by pointer, wheel, keys and gamepads.
import { LEVER_MIN, LEVER_MAX } from './core.js';
import { $, page } from './state.js';

const NOTCHES = ['P5', 'P4', 'P3', 'P2', 'P1', 'N', 'B1', 'B2', 'B3', 'B4', 'B5', 'B6'];  // lever -5 to 6
export const notchName = (lever) => NOTCHES[lever - LEVER_MIN];

export function buildLever() {
  const list = $('notches');
  NOTCHES.forEach((name, i) => {
    const item = document.createElement('li');
    item.className = i < 5 ? 'power' : i === 5 ? 'neutral' : 'brake';
    item.textContent = name;
    list.append(item);
  });
  const lever = $('lever');
  const fromPointer = (event) => {
    const box = list.getBoundingClientRect();
    const row = Math.floor(((event.clientY - box.top) / box.height) * NOTCHES.length);
    return Math.min(Math.max(row, 0), NOTCHES.length - 1) + LEVER_MIN;
  };
  lever.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    lever.setPointerCapture(event.pointerId);
    lever.focus();
    moveLever(fromPointer(event), event);
    event.preventDefault();
  });
  lever.addEventListener('pointermove', (event) => {
    if (lever.hasPointerCapture(event.pointerId)) moveLever(fromPointer(event), event);
  });
  lever.addEventListener('wheel', (event) => {
    event.preventDefault();
    if (event.deltaY !== 0) moveLever(page.lever + (event.deltaY < 0 ? -1 : 1), event);
  }, { passive: false });
  drawLever(0);
}

export function drawLever(lever) {
  const index = lever - LEVER_MIN;
  const thumb = $('thumb');
  thumb.style.setProperty('--notch', index);
  thumb.className = `thumb ${lever < 0 ? 'power' : lever > 0 ? 'brake' : 'neutral'}`;
  $('thumb-label').textContent = notchName(lever);
  const lev = $('lever');
  lev.setAttribute('aria-valuenow', lever);
  lev.setAttribute('aria-valuetext', `${notchName(lever)}, ${lever < 0 ? 'power' : lever > 0 ? 'brake' : 'neutral'}`);
  [...$('notches').children].forEach((item, i) => item.classList.toggle('active', i === index));
}

// A move by the user: keys, pointer, wheel or gamepad; `event.timeStamp`
// dates it for the latency figure.
export function moveLever(target, event) {
  if (!page.node || page.replaying) return;
  const lever = Math.min(Math.max(target, LEVER_MIN), LEVER_MAX);
  if (lever === page.lever) return;
  page.lever = lever;
  page.node.port.postMessage({ lever });
  drawLever(lever);
  page.press = { lever, contextTime: renderTimeAt(event?.timeStamp ?? performance.now()) };
}

// The audio clock where the context was rendering at a time of the page's
// clock (ms, not long past): the figure a lever move's latency is counted from.
function renderTimeAt(ms) {
  return page.ctx.currentTime - (performance.now() - ms) / 1000;
}
