// What the worklet reports, tick by tick, and the readouts shown from it once
// its sound is heard.
import { ERROR_RANGE, SAMPLE_RATE } from './core.js';
import { drawLever, notchName } from './lever.js';
import { $, TICKS_PER_SECOND, note, onContextState, page, showFault, showText, test } from './state.js';
import { takeSignals } from './views.js';

// A tick played, into the session's recording. Past 24 hours the recording
// is full: the sound goes on, the script stays as it is.
function record(lever) {
  try {
    page.recorder.add(lever);
    page.recorded = null;  // written again when next asked for
  } catch (error) {
    if (error.code !== ERROR_RANGE) throw error;
  }
}

export function onWorkletMessage(event) {
  const message = event.data;
  if (message.type === 'error') {
    showFault(`The sound engine failed: ${message.message}`);
  } else if (message.type === 'script-end') {
    page.replaying = false;
    page.tookOver = message.early;
    page.lever = message.lever;
    drawLever(message.lever);
    $('replay').hidden = true;
    onContextState();
    note(message.early ? `You took the lever at ${(message.ticks / TICKS_PER_SECOND).toFixed(1)} s of the linked drive.`
      : 'The linked drive has ended; the lever is yours.');
  } else if (message.type === 'signals') {
    takeSignals(message);
  } else if (message.type === 'tick') {
    page.lastTick = message.tick;
    record(message.lever);
    page.shown.push(message);
    if (page.press && message.lever === page.press.lever && !message.scripted) {
      test?.latencies.push(message.startFrame / SAMPLE_RATE - page.press.contextTime);
      page.press = null;
    }
    if (test) {  // the worklet sends its frames with every tick
      test.taps.push(message.frames);
      delete message.frames;
      test.infos.push(message);
    }
  }
}

// Only what changed is written: any write costs the page a layout, which a
// phone's frame cannot spare 20 times a second.
const barScales = new Map();
let effortSide = null;
function showTick(info) {
  const fill = (id, value, max) => {
    const scale = Math.min(value / max, 1);
    if (barScales.get(id) === scale) return;
    barScales.set(id, scale);
    $(id).style.transform = `scaleX(${scale})`;
  };
  fill('speed-bar', info.speedBar, page.drive.speedBarMax);
  fill('ramp-bar', info.rampBar, page.scales.ramp);
  fill('effort-bar', info.effortBar, page.scales.effort);
  const side = info.lever < 0 ? 'power' : info.lever > 0 ? 'brake' : null;  // at N the bar is empty: either
  if (side && effortSide !== side) {
    effortSide = side;
    $('effort-bar').className = `fill effort ${side}`;
  }
  showText('speed', (info.speed * page.drive.unitPerSpeed).toFixed(1));
  showText('notch', notchName(info.lever));
  // A polite live region: written only when the mode changes, so each change is announced once.
  showText('mode', info.silent ? 'silent' : page.drive.entryName(info.modeIndex, info.lever));
  showText('fundamental', info.silent ? '–' : info.fundamentalHz.toFixed(2));
  showText('carrier', info.silent ? '–' : info.carrierHz.toFixed(1));
  showText('segments', info.silent || info.segments === 0 ? '–' : String(info.segments));  // 0: a free carrier
  showText('time', (info.tick / TICKS_PER_SECOND).toFixed(1));
  showText('modulation', info.silent ? '–' : info.modulation.toFixed(3));  // coasting: no PWM, whatever its depth would be
  if (page.replaying) {
    if ($('lever').getAttribute('aria-valuenow') !== String(info.lever)) drawLever(info.lever);
    showReplay(info.tick);
  }
}

// The link's progress, from the tick last heard.
export function showReplay(tick) {
  const total = page.link.ticks;
  const seconds = (ticks) => (ticks / TICKS_PER_SECOND).toFixed(1);
  $('replay').hidden = false;
  $('replay-progress').value = tick / total;
  $('replay-time').textContent = `${seconds(tick)} s of ${seconds(total)} s, ${seconds(total - tick)} s left`;
}

// The readouts of the latest tick the context has played out. Not corrected
// by getOutputTimestamp() or outputLatency: in Firefox on Linux their first
// answer after the sound starts is a blocking call to the sound server that
// deadlocks the page's process against its own audio callback, and the page
// never answers again. The readouts lead the speakers by the output latency
// (20-50 ms), within a tick.
export function showPlayed() {
  const played = page.ctx.currentTime;
  let latest = null;
  while (page.shown.length && page.shown[0].startFrame / SAMPLE_RATE <= played) latest = page.shown.shift();
  if (latest) showTick(latest);
}
