// The session as a lever script: shown, copied, shared as a link and rendered
// to a WAV file by a worker.
import { soundLinkField } from './sound-choice.js';
import { playingField } from './drives.js';
import { $, note, page, test } from './state.js';

// The session's script, or the link's while the session is still inside it.
// The recorder's text is written once a tick at most, when asked for.
export function currentScript() {
  if (page.link && !page.tookOver && page.lastTick <= page.link.ticks) return page.link.text;
  page.recorded ??= page.recorder?.text ?? '';
  return page.recorded;
}

// currentScript() with every tick reported so far.
export async function scriptNow() {
  return currentScript();
}

export function shareUrl(script) {
  const drive = playingField();
  return `${location.origin}${location.pathname}#${drive === null ? '' : `${drive}&`}${soundLinkField()}lever=${script}`;
}

let shownScript = null;
export function showScript() {
  const script = currentScript();
  if (script === shownScript || document.activeElement === $('script')) return;
  shownScript = script;
  $('script').value = script;
}

export async function copyScript() {
  const script = await scriptNow();
  if (!script) { note('Nothing to copy yet: start the sound and drive.'); return; }
  try {
    await navigator.clipboard.writeText(script);
    note('The lever script is on the clipboard.');
  } catch {
    $('script').select();
    note('Select and copy the script above.');
  }
}

// Copies the link and shows it (a phone may have no clipboard to paste from);
// the session goes on.
export async function shareLink() {
  const script = await scriptNow();
  if (!script) { note('Nothing to share yet: start the sound and drive.'); return; }
  await offerLink($('link'), shareUrl(script), 'The link to this drive is on the clipboard.', 'Select and copy the link above.');
}

// Shows a link in its box and copies it; where the clipboard is refused (no
// permission, an insecure origin) the box is selected for the user to copy.
// `say` answers where the user acted.
export async function offerLink(box, url, copied, selectToCopy, say = note) {
  box.value = url;
  box.hidden = false;
  try {
    await navigator.clipboard.writeText(url);
    say(copied);
  } catch {
    box.select();
    say(selectToCopy);
  }
}

export async function downloadWav() {
  const script = await scriptNow();
  if (!script) { note('Nothing to render yet: start the sound and drive, or open a link with a drive.'); return; }
  const progress = $('progress');
  const button = $('download');
  progress.hidden = false;
  progress.value = 0;
  button.disabled = true;
  const begin = performance.now();
  const worker = new Worker(new URL('wav-worker.js', import.meta.url), { type: 'module' });
  const finish = () => { worker.terminate(); button.disabled = false; progress.hidden = true; };
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      progress.value = message.done / message.total;
    } else if (message.type === 'done') {
      const seconds = (performance.now() - begin) / 1000;
      const url = URL.createObjectURL(message.blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = 'zarn.wav';
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
      if (test) test.wav = { seconds, bytes: message.blob.size, script };
      note(`zarn.wav: ${(message.blob.size / 1e6).toFixed(1)} MB, rendered in ${seconds.toFixed(2)} s.`);
      finish();
    } else {
      note(`The WAV file could not be made: ${message.message}`);
      finish();
    }
  };
  worker.onerror = (event) => { note(`The WAV file could not be made: ${event.message}`); finish(); };
  worker.postMessage({ module: page.wasm, definition: page.definition, script, sound: page.sound });
}
