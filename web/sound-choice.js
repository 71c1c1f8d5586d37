// What the page hears of the drive, switched while driving: the source (the
// legs' mix, the line voltages, the motor's currents) and which of the
// definition's [motor], [gear] and [cab] play. The worklet's drive switches
// from its next tick on, running on without a break; the link carries the
// choice (#…&sound=line:gear+cab), and the WAV file plays it from standstill.
import { SOUND_CAB, SOUND_GEAR, SOUND_MOTOR, SOURCE_CURRENT, SOURCE_LEGS, SOURCE_LINE } from './core.js';
import { $, page } from './state.js';

const SOURCES = [['legs', SOURCE_LEGS, "the legs' mix"], ['line', SOURCE_LINE, 'line voltages'],
  ['current', SOURCE_CURRENT, "the motor's currents"]];
const PARTS = [['motor', SOUND_MOTOR], ['gear', SOUND_GEAR], ['cab', SOUND_CAB]];

// "line:gear+cab": the source, then the parts playing.
export function soundText({ source, parts }) {
  const name = SOURCES.find(([, value]) => value === source)[0];
  return `${name}:${PARTS.filter(([, bit]) => parts & bit).map(([part]) => part).join('+')}`;
}

// The choice a link's text names, if `drive` can play it; else null.
function parseSound(text, drive) {
  const match = /^(legs|line|current):((?:motor|gear|cab)(?:\+(?:motor|gear|cab))*)?$/.exec(text);
  if (!match) return null;
  const source = SOURCES.find(([name]) => name === match[1])[1];
  const parts = (match[2] ?? '').split('+').filter(Boolean)
    .reduce((bits, part) => bits | PARTS.find(([name]) => name === part)[1], 0);
  if ((parts & ~drive.soundParts) !== 0 || (source === SOURCE_CURRENT && !(parts & SOUND_MOTOR))) return null;
  return { source, parts };
}

// The drive's own choice: its definition's source with all its parts.
export const ownSound = (drive) => ({ source: drive.soundSource, parts: drive.soundPlaying });

// page.sound for page.drive: a link's `sound=` field where it fits, else the drive's own.
export function chooseSound(linkText = null) {
  page.sound = (linkText !== null && parseSound(decodeURIComponent(linkText), page.drive)) || ownSound(page.drive);
}

// The link's field for the choice, empty where it is the drive's own.
export function soundLinkField() {
  const own = ownSound(page.drive);
  if (!page.sound || (page.sound.source === own.source && page.sound.parts === own.parts)) return '';
  return `sound=${encodeURIComponent(soundText(page.sound))}&`;
}

// The controls, once: a source selector and a box per part.
export function buildSoundChoice() {
  const box = $('sound-choice');
  const select = document.createElement('select');
  select.id = 'sound-source';
  select.setAttribute('aria-label', 'What is heard');
  for (const [name, value, label] of SOURCES) {
    const option = new Option(label, name);
    option.dataset.value = String(value);
    select.append(option);
  }
  const label = document.createElement('label');
  label.htmlFor = 'sound-source';
  label.textContent = 'Heard';
  box.append(label, select);
  for (const [part] of PARTS) {
    const check = document.createElement('label');
    check.className = 'sound-part';
    check.innerHTML = `<input type="checkbox" id="sound-${part}"> ${part}`;
    box.append(check);
  }
  box.addEventListener('change', () => {
    const source = Number(select.selectedOptions[0].dataset.value);
    const parts = PARTS.reduce((bits, [part, bit]) => bits | ($(`sound-${part}`).checked ? bit : 0), 0);
    if (source === SOURCE_CURRENT && !(parts & SOUND_MOTOR)) {
      showSoundChoice();  // the currents need the motor: the choice stays as it was
      return;
    }
    page.sound = { source, parts };
    page.node?.port.postMessage({ sound: page.sound });
  });
  showSoundChoice();
}

// The controls as page.sound and page.drive have them: parts the drive lacks
// are hidden, and the currents are offered only with its motor on.
export function showSoundChoice() {
  const select = $('sound-source');
  if (!select || !page.sound) return;
  const present = page.drive.soundParts;
  for (const [part, bit] of PARTS) {
    const check = $(`sound-${part}`);
    check.checked = (page.sound.parts & bit) !== 0;
    check.parentElement.hidden = (present & bit) === 0;
  }
  select.value = SOURCES.find(([, value]) => value === page.sound.source)[0];
  select.querySelector('option[value="current"]').disabled = !(page.sound.parts & SOUND_MOTOR);
}
