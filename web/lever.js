// The lever: drawn from the position, moved by pointer, wheel, keys and gamepads.
import { $, page } from './state.js';

const side = (lever) => (lever < 0 ? 'power' : lever > 0 ? 'brake' : 'neutral');
export const notchName = (lever) => page.drive.notchName(lever);

// The drive's notches, full power at the top, named as its definition names
// them; the lever at N. Again for each new drive.
export function showNotches() {
  const { leverMin, leverMax } = page.drive;
  const count = leverMax - leverMin + 1;
  const list = $('notches');
  list.replaceChildren();
  for (let lever = leverMin; lever <= leverMax; lever++) {
    const item = document.createElement('li');
    item.className = lever < 0 ? 'power' : lever === 0 ? 'neutral' : 'brake';
    item.textContent = notchName(lever);
    list.append(item);
  }
  const lever = $('lever');
  lever.style.setProperty('--notches', count);
  // The track runs from the top row's centre to the bottom row's.
  lever.style.setProperty('--power-end', `${((-leverMin - 0.8) / (count - 1)) * 100}%`);
  lever.style.setProperty('--brake-start', `${((-leverMin + 0.5) / (count - 1)) * 100}%`);
  lever.setAttribute('aria-valuemin', leverMin);
  lever.setAttribute('aria-valuemax', leverMax);
  drawLever(0);
}

// The lever's notches and its pointer, wheel and step buttons, once.
export function buildLever() {
  showNotches();
  const lever = $('lever');
  const list = $('notches');
  const fromPointer = (event) => {
    const { leverMin, leverMax } = page.drive;
    const count = leverMax - leverMin + 1;
    const box = list.getBoundingClientRect();
    const row = Math.floor(((event.clientY - box.top) / box.height) * count);
    return Math.min(Math.max(row, 0), count - 1) + leverMin;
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
  // Large targets for fingers where the notch rows are small (phones, landscape).
  $('power-step').addEventListener('click', (event) => moveLever(page.lever - 1, event));
  $('brake-step').addEventListener('click', (event) => moveLever(page.lever + 1, event));
}

export function drawLever(lever) {
  const index = lever - page.drive.leverMin;
  const thumb = $('thumb');
  thumb.style.setProperty('--notch', index);
  thumb.className = `thumb ${side(lever)}`;
  $('thumb-label').textContent = notchName(lever);
  const lev = $('lever');
  lev.setAttribute('aria-valuenow', lever);
  lev.setAttribute('aria-valuetext', `${notchName(lever)}, ${lever < 0 ? 'powering' : lever > 0 ? 'braking' : 'neutral'}`);
  [...$('notches').children].forEach((item, i) => item.classList.toggle('active', i === index));
  lev.classList.toggle('auto', page.replaying);  // moving by itself: a link plays
}

// A move by the user: keys, pointer, wheel or gamepad; `event.timeStamp`
// dates it for the latency figure.
export function moveLever(target, event) {
  if (!page.node || page.replaying) return;
  const lever = Math.min(Math.max(target, page.drive.leverMin), page.drive.leverMax);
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
