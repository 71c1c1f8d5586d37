// The definition's editor: the TOML text of the drive playing, with line
// numbers. The core's loader checks the text whenever typing pauses, and its
// message shows at the line it names. "Play from standstill" plays the text
// at once (a new drive, the lever at N), "Share" puts it in a link as
// drives.js does, "Save" downloads it for zarn-render --drive. An edit stays
// one, played or not, until it is saved or the user lets it go: another
// drive chosen or a file opened asks in the page, leaving it asks through the
// browser, and a reload of the same address gives the text back as it was.
import { DefinitionError } from './core.js';
import { MAX_DEFINITION_BYTES, driveFieldOf, examples, playingExample, sameBytes, showDrive, switchDrive } from './drives.js';
import { offerLink, scriptNow } from './session.js';
import { start } from './sound.js';
import { $, page } from './state.js';

const CHECK_AFTER_MS = 300;  // the pause in typing after which the loader checks the text
const ORIGIN = 'editor';     // the loader's name for the text: "editor:LINE:COLUMN: ..."
const TAB_COLUMNS = 4;       // style.css's tab-size in the editor
const GUTTER_LINES = 2000;   // line numbers written at once: over 90 screens of the editor's 16 lines
const KEPT_KEY = 'zarn-editor';  // sessionStorage: the text and what it was taken from, for a reload

const encoder = new TextEncoder();
let checkTimer = 0;
let problem = null;  // the last check's {line, column, text} (line null: none named), null when the text loads
let fileName = 'drive.toml';
let shownGutter = '';
let lineTotal = 1;   // the text's lines, counted at each edit
let keptText = '';   // the text as a drive or file gave it, or as last saved: anything else is an edit
let keptHref = '';   // the address the text belongs to: a reload of it gives the text back

const textArea = () => $('editor-text');
const bytesOf = () => encoder.encode(textArea().value);
const builtInBytes = (bytes) => sameBytes(bytes, examples[0].bytes);
const playingBytes = () => page.definition ?? examples[0].bytes;
export const hasEdits = () => textArea().value !== keptText;

// Where the editor's own actions answer: under its buttons, not off-screen.
const say = (text) => { $('editor-note').textContent = text; };

// The text, with what counts as no edit, kept in this tab for a reload of the same address.
function remember() {
  try {
    sessionStorage.setItem(KEPT_KEY, JSON.stringify({ href: keptHref, text: textArea().value, kept: keptText, file: fileName }));
  } catch {
    // Storage full or refused: the browser's beforeunload question still guards the edits.
  }
}

// The text a reload of this address had, or null.
function remembered() {
  try {
    const saved = JSON.parse(sessionStorage.getItem(KEPT_KEY) ?? 'null');
    return saved?.href === location.href && typeof saved.text === 'string' && typeof saved.kept === 'string' ? saved : null;
  } catch {
    return null;
  }
}

// The loader's drive of `bytes`, or null with its message shown at its line.
function load(bytes) {
  if (bytes.length > MAX_DEFINITION_BYTES) {
    showCheck({ line: null, column: null, text: 'a drive definition is at most 1 MiB' });
    return null;
  }
  try {
    const drive = page.core.createDriveFromDefinition(bytes, ORIGIN);
    showCheck(null);
    return drive;
  } catch (error) {
    if (!(error instanceof DefinitionError)) throw error;
    const at = /^editor:(\d+):(\d+): (.*)$/s.exec(error.message);
    showCheck(at ? { line: Number(at[1]), column: Number(at[2]), text: at[3] } : { line: null, column: null, text: error.message });
    return null;
  }
}

function check() {
  clearTimeout(checkTimer);
  load(bytesOf())?.destroy();
  remember();
}

function showCheck(found) {
  problem = found;
  const text = textArea();
  const message = $('editor-message');
  text.setAttribute('aria-invalid', String(found !== null));
  message.classList.toggle('bad', found !== null);
  $('editor-goto').hidden = found?.line == null;
  if (found === null) {
    message.textContent = sameBytes(bytesOf(), playingBytes())
      ? 'The definition loads: it is the drive playing.'
      : 'The definition loads: "Play from standstill" plays it.';
  } else if (found.line === null) {
    message.textContent = found.text;
  } else {
    message.textContent = `Line ${found.line}, column ${found.column}: ${found.text}`;
    $('editor-goto').textContent = `Go to line ${found.line}`;
  }
  $('editor-mark-text').textContent = found?.line == null ? '' : found.text;
  showGutter();
  placeMark();
}

// The text's lines, counted without splitting it: a keystroke in a 1 MiB,
// 500 000-line text would otherwise make half a million strings.
function lineCount(text) {
  let lines = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) lines++;
  return lines;
}

// Line `number` (from 1) of the text, or null past its end.
function lineOf(text, number) {
  let start = 0;
  for (let line = 1; line < number; line++) {
    start = text.indexOf('\n', start) + 1;
    if (start === 0) return null;
  }
  const end = text.indexOf('\n', start);
  return text.slice(start, end === -1 ? text.length : end);
}

// The height of a line as the browser lays the text out: its line-height,
// rounded (Chromium's 1/64 px makes 21.6 px 21.594: 250 px over 40 000
// lines), read from the text's height where it overflows the box.
function linePitch(text, style = getComputedStyle(text)) {
  const lineHeight = parseFloat(style.lineHeight);
  const content = text.scrollHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
  return lineTotal * lineHeight > text.clientHeight ? content / lineTotal : lineHeight;
}

// Line numbers, the one the loader names marked; kept level with the text.
function showGutter() {
  lineTotal = lineCount(textArea().value);
  drawGutter();
}

// The gutter's numbers, GUTTER_LINES of them at most around the lines in
// view (a browser lays out a 500 000-line column for seconds), the lines
// above and below them as blank space, so that the gutter scrolls as the text does.
function drawGutter() {
  const text = textArea();
  const lines = lineTotal;
  const bad = problem?.line ?? 0;
  const lineHeight = linePitch(text);
  const step = GUTTER_LINES / 4;
  const inView = Math.floor(text.scrollTop / lineHeight);  // lines above the first in view
  const from = lines <= GUTTER_LINES ? 1 : Math.max(1, (Math.floor(inView / step) - 1) * step + 1);
  const to = Math.min(lines + 1, from + GUTTER_LINES);
  const key = `${lines}:${bad}:${from}`;
  if (key === shownGutter) return;
  shownGutter = key;
  const numbers = (first, end) => Array.from({ length: Math.max(end - first, 0) }, (_, i) => `${first + i}\n`).join('');
  const gutter = $('editor-gutter');
  $('editor-gutter-box').style.setProperty('--digits', Math.max(String(lines).length, 2));
  const space = (height) => {
    const block = document.createElement('span');
    block.style.cssText = `display: block; height: ${height}px`;
    return block;
  };
  const shown = bad >= from && bad < to ? [numbers(from, bad), Object.assign(document.createElement('span'), {
    className: 'bad', textContent: `${bad}\n`,
  }), numbers(bad + 1, to)] : [numbers(from, to)];
  gutter.replaceChildren(space((from - 1) * lineHeight), ...shown, space((lines + 1 - to) * lineHeight));
  followText();
}

// The columns a line takes on the screen, tabs expanded.
function columns(line) {
  let width = 0;
  for (const c of line) width = c === '\t' ? (Math.floor(width / TAB_COLUMNS) + 1) * TAB_COLUMNS : width + 1;
  return width;
}

// The band under the line the loader names, its message after the line's text.
function placeMark() {
  const mark = $('editor-mark');
  const text = textArea();
  const line = problem?.line == null ? null : lineOf(text.value, problem.line);
  if (line === null) {
    mark.hidden = true;
    return;
  }
  const style = getComputedStyle(text);
  const lineHeight = linePitch(text, style);
  mark.hidden = false;
  mark.style.top = `${parseFloat(style.paddingTop) + (problem.line - 1) * lineHeight - text.scrollTop}px`;
  mark.style.height = `${lineHeight}px`;
  mark.style.setProperty('--after', `${columns(line) + 2}ch`);
  mark.style.setProperty('--scroll-left', `${text.scrollLeft}px`);
}

// The gutter scrolls with the text; it runs past the end by as much as the
// text's scroll bar takes, so its last number stays level with the last line.
function followText() {
  const text = textArea();
  const gutter = $('editor-gutter');
  gutter.style.paddingBottom =
    `${parseFloat(getComputedStyle(text).paddingBottom) + text.offsetHeight - text.clientHeight}px`;
  gutter.scrollTop = text.scrollTop;
}

// The caret where the loader's message points.
function goToProblem() {
  const text = textArea();
  text.focus();
  if (problem?.line == null) return;
  const lines = text.value.split('\n');
  let at = 0;
  for (let i = 0; i < problem.line - 1 && i < lines.length; i++) at += lines[i].length + 1;
  at += Math.min(problem.column - 1, (lines[problem.line - 1] ?? '').length);
  text.setSelectionRange(at, at);
  // Not every browser scrolls a text area to a caret set from code.
  const style = getComputedStyle(text);
  const lineHeight = linePitch(text, style);
  const top = (problem.line - 1) * lineHeight;
  const visible = text.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
  if (top < text.scrollTop || top + lineHeight > text.scrollTop + visible) text.scrollTop = top - visible / 3;
}

async function play() {
  const bytes = bytesOf();
  clearTimeout(checkTimer);
  const drive = load(bytes);
  if (drive === null) {
    goToProblem();
    return;
  }
  if (!page.started) start();  // while the click still counts as a gesture; the new drive plays once it runs
  const kept = keptText;
  await switchDrive(drive, builtInBytes(bytes) ? null : bytes, 'edited');
  keptText = kept;  // played is not saved: the edits are still edits
  keptHref = location.href;
  remember();
  say(`Playing "${drive.name}" from standstill; its edits are kept until saved.`);
}

// The link to the text's drive, with the lever script played on it when it is the drive playing.
async function share() {
  const bytes = bytesOf();
  clearTimeout(checkTimer);
  const drive = load(bytes);
  if (drive === null) {
    say('The definition does not load, so there is nothing to share yet: its message is above.');
    return;
  }
  drive.destroy();
  const fields = [];
  const field = await driveFieldOf(bytes);
  if (field !== null) fields.push(field);
  const script = page.node && sameBytes(bytes, playingBytes()) ? await scriptNow() : '';
  if (script) fields.push(`lever=${script}`);
  await offerLink($('editor-link'), `${location.origin}${location.pathname}${fields.length ? `#${fields.join('&')}` : ''}`,
    'The link to this definition is on the clipboard.', 'Select and copy the link to this definition above.', say);
}

function save() {
  const url = URL.createObjectURL(new Blob([bytesOf()], { type: 'application/toml' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  keptText = textArea().value;
  remember();
  say(`Saved as ${fileName}: for zarn-render --drive ${fileName}`);
}

// The text of the drive playing, once it is chosen or played (a text just
// played stays as it is, with its caret, scrolling and file name); no edits in it.
function showPlaying() {
  const text = textArea();
  if (!sameBytes(bytesOf(), playingBytes())) {
    fileName = playingExample()?.file ?? page.definitionFile ?? 'drive.toml';
    text.value = new TextDecoder('utf-8', { ignoreBOM: true }).decode(playingBytes());
    text.scrollTop = 0;
  }
  keptText = text.value;
  keptHref = location.href;
  check();
}

// A file that does not load, in the editor as it is (no edit of the user's),
// the loader's message at its line and the caret there.
function showFile(bytes, name) {
  const text = textArea();
  text.value = new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
  text.scrollTop = 0;
  fileName = name;
  keptText = text.value;
  check();
  text.scrollIntoView({ block: 'center' });
  goToProblem();
  say(`${name} does not load: it is in the editor, marked where the loader stopped; the drive playing goes on.`);
}

// Whether the edits may go for `name`: at once when there are none, else the
// user's answer in the page ("Keep editing", Escape or closing it keep them).
function mayDiscard(name) {
  if (!hasEdits()) return Promise.resolve(true);
  const dialog = $('discard');
  $('discard-drive').textContent = name;
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      const discard = dialog.returnValue === 'discard';
      if (!discard) textArea().focus();
      resolve(discard);
    }, { once: true });
  });
}

// What the drive selector asks of the editor.
export const editorHooks = { shown: showPlaying, showFile, mayDiscard };

// The editor holding the drive playing (an example's file, or the linked or opened one's bytes).
export function buildEditor() {
  const text = textArea();
  const saved = remembered();  // before the drive's own text is remembered over it
  showPlaying();
  if (saved) {
    text.value = saved.text;
    keptText = saved.kept;
    fileName = typeof saved.file === 'string' ? saved.file : fileName;
    check();
    if (hasEdits() && !playingExample()) showDrive('edited');  // the edits played before the reload
  }
  text.addEventListener('input', () => {
    showGutter();
    placeMark();
    clearTimeout(checkTimer);
    checkTimer = setTimeout(check, CHECK_AFTER_MS);
  });
  text.addEventListener('scroll', () => {
    drawGutter();
    followText();
    placeMark();
  });
  new ResizeObserver(() => {
    followText();
    placeMark();
  }).observe(text);
  $('editor-goto').addEventListener('click', goToProblem);
  $('editor-play').addEventListener('click', play);
  $('editor-share').addEventListener('click', share);
  $('editor-save').addEventListener('click', save);
  $('discard-yes').addEventListener('click', () => $('discard').close('discard'));
  $('discard-keep').addEventListener('click', () => $('discard').close('keep'));
  window.addEventListener('beforeunload', (event) => { if (hasEdits()) event.preventDefault(); });
  window.addEventListener('pagehide', remember);
}
