// What the worklet reports, tick by tick, and the readouts shown from it once
// its sound is heard.
import { SAMPLE_RATE } from './core.js';
import { drawLever, notchName } from './lever.js';
import { $, TICKS_PER_SECOND, note, onContextState, page, showFault, test } from './state.js';

const RAMP_BAR_MAX = 1500;
const EFFORT_BAR_MAX = 500;     // 547 at full brake: the bar stands full

export function onWorkletMessage(event) {
  const message = event.data;
  if (message.type === 'error') {
    showFault(`The sound engine failed: ${message.message}`);
  } else if (message.type === 'script-end') {
    page.replaying = false;
    page.lever = message.lever;
    drawLever(message.lever);
    onContextState();
    note('The linked drive has ended; the lever is yours.');
  } else if (message.type === 'tick') {
    const last = page.timeline[page.timeline.length - 1];
    if (last && last[0] === message.lever) last[1]++;
    else page.timeline.push([message.lever, 1]);
    page.ticksPlayed++;
    page.shown.push(message);
    if (page.press && message.lever === page.press.lever && !message.scripted) {
      test?.latencies.push(message.startFrame / SAMPLE_RATE - page.press.contextTime);
      page.press = null;
    }
    if (test) {
      test.taps.push(message.frames);
      delete message.frames;
      test.infos.push(message);
    }
  }
}

function showTick(info) {
  const fill = (id, value, max) => { $(id).style.transform = `scaleX(${Math.min(value / max, 1)})`; };
  fill('speed-bar', info.speedBar, page.drive.speedBarMax);
  fill('ramp-bar', info.rampBar, RAMP_BAR_MAX);
  fill('effort-bar', info.effortBar, EFFORT_BAR_MAX);
  $('speed').textContent = (info.speed * page.drive.unitPerSpeed).toFixed(1);
  $('notch').textContent = notchName(info.lever);
  // A polite live region: written only when the mode changes, so each change is announced once.
  const mode = page.drive.soundingModeName(info.mode, info.lever);
  if ($('mode').textContent !== mode) $('mode').textContent = mode;
  $('fundamental').textContent = info.fundamentalHz.toFixed(2);
  $('segments').textContent = info.segments;
  $('time').textContent = (info.tick / TICKS_PER_SECOND).toFixed(1);
  $('modulation').textContent = info.modulation.toFixed(3);
  if (page.replaying) drawLever(info.lever);
}

// The readouts of the latest tick whose sound has reached the speakers.
export function showHeard() {
  const heard = page.ctx.getOutputTimestamp?.().contextTime ?? page.ctx.currentTime;
  let latest = null;
  while (page.shown.length && page.shown[0].startFrame / SAMPLE_RATE <= heard) latest = page.shown.shift();
  if (latest) showTick(latest);
}
