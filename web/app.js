// The page: start-up and the frame loop. The sound is made by the worklet
// (drive-processor.js) and the WAV file by a worker (wav-worker.js), both with the
// same WebAssembly core; the page's modules only show what they report:
// lever.js, keys.js and gamepad.js move the lever, sound.js starts the sound,
// reports.js shows the worklet's tick reports, session.js records and shares
// the drive, drives.js picks the drive definition, editor.js edits it, and
// views.js has the views drawn (by a worker, views-worker.js).
import { compileCore, DefinitionError, loadCore, ScriptError, ZarnError } from './core.js';
import { buildDriveSelector, linkField, LinkError, loadLinkedDrive } from './drives.js';
import { buildEditor, editorHooks } from './editor.js';
import { forgetGamepad, pollGamepads } from './gamepad.js';
import { onKey } from './keys.js';
import { buildLever } from './lever.js';
import { registerServiceWorker } from './offline.js';
import { showPlayed } from './reports.js';
import { copyScript, currentScript, downloadWav, shareLink, shareUrl, showScript } from './session.js';
import { autoplay, onVisible, start, takeLever } from './sound.js';
import { $, TICKS_PER_SECOND, offerStart, page, setState, showFault, showProblem, test } from './state.js';
import { drawViews, startViews } from './views.js';

if (test) {
  test.script = currentScript;
  test.link = () => shareUrl(currentScript());
}

function frame(now) {
  pollGamepads();
  if (page.started) {
    showPlayed();
    showScript();
  }
  drawViews(now);
  requestAnimationFrame(frame);
}

async function parseLink() {
  await loadLinkedDrive();
  const field = linkField('lever');
  if (field === null) return null;
  let text;
  try {
    text = decodeURIComponent(field);
  } catch {
    throw new ScriptError("the link's lever script has a broken %-escape");
  }
  const script = page.core.parseScript(text, page.drive);
  const { ticks } = script;
  script.destroy();
  return { text, ticks };
}

async function main() {
  const missing = [];
  if (typeof WebAssembly !== 'object') missing.push('WebAssembly');
  if (typeof AudioWorkletNode !== 'function') {
    missing.push(window.isSecureContext ? 'AudioWorklet' : 'AudioWorklet here (browsers offer it only on https:// pages and on localhost)');
  }
  if (missing.length) {
    showProblem(`This browser cannot play ZARN: it has no ${missing.join(' and no ')}.`);
    setState('not supported in this browser');
    return;
  }
  document.addEventListener('keydown', onKey);
  document.addEventListener('visibilitychange', onVisible);
  window.addEventListener('gamepaddisconnected', (event) => forgetGamepad(event.gamepad.index));
  $('start').addEventListener('click', start);
  $('copy').addEventListener('click', copyScript);
  $('download').addEventListener('click', downloadWav);
  const volume = $('volume');
  volume.addEventListener('input', () => { if (page.gain) page.gain.gain.value = Number(volume.value); });
  // Set with the pointer, the volume gives the keys back to the lever; reached with Tab, it keeps them.
  volume.addEventListener('pointerup', () => $('lever').focus({ preventScroll: true }));
  $('share').addEventListener('click', shareLink);
  $('take').addEventListener('click', takeLever);
  window.addEventListener('hashchange', () => location.reload());
  startViews();
  requestAnimationFrame(frame);

  page.wasm = await compileCore();
  page.core = await loadCore(page.wasm);
  page.scales = page.core.meterScales;
  $('version').textContent = `Version ${page.core.version}.`;
  try {
    page.link = await parseLink();
  } catch (error) {
    if (!(error instanceof ScriptError || error instanceof LinkError || error instanceof DefinitionError
      || error instanceof ZarnError)) throw error;
    page.linkProblem = true;
    showProblem(`This link's drive cannot be played: ${error.message}`);
    buildLever();
    await buildDriveSelector(editorHooks);
    buildEditor();
    registerServiceWorker();
    setState('the link is broken');
    offerStart('or press a key, to drive yourself');
    return;
  }
  buildLever();
  await buildDriveSelector(editorHooks);
  buildEditor();
  // Once the page holds what it loads at first: the worker's first install
  // then finds each of those files in the HTTP cache instead of fetching it again.
  registerServiceWorker();
  showScript();
  if (page.link) {
    $('start-sub').textContent = `plays the linked drive: ${page.link.ticks / TICKS_PER_SECOND}s from standstill`;
    if (await autoplay()) return;
  }
  setState('ready');
  offerStart();
}

main().catch((error) => {
  showFault(`ZARN could not load: ${error.message}`);
  setState('failed to load');
});
