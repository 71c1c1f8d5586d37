// The keyboard: the desktop program's keys move the lever; before the sound
// runs, any key starts it.
import { moveLever } from './lever.js';
import { start } from './sound.js';
import { $, page } from './state.js';

const KEY_STEPS = { ArrowUp: -1, ArrowLeft: -1, ArrowDown: 1, ArrowRight: 1, PageUp: -2, PageDown: 2 };

export function onKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  // The volume, the script's text, the drive selector and file, the definition's editor.
  if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement
    || event.target instanceof HTMLTextAreaElement) return;
  if (event.target.closest?.('dialog')) return;  // the editor's question: its keys are its own
  if (!$('start').hidden) {  // to start, or to go on after the browser paused the sound
    if (event.key === 'Shift') return;
    event.preventDefault();
    // The page behind is inert: Tab stays on the start control, as in a modal dialog.
    if (event.key === 'Tab') $('start').focus();
    else start();
    return;
  }
  if (!page.started) return;
  let lever;
  if (event.key in KEY_STEPS) lever = page.lever + KEY_STEPS[event.key];
  else if (event.key === 'Home') lever = page.drive.leverMin;
  else if (event.key === 'End') lever = page.drive.leverMax;
  else return;
  event.preventDefault();
  moveLever(lever, event);
}
