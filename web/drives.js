// The drive the page plays: the built-in, an example of drives/, a definition
// file the user opens, or the one a link carries: an example by its file's
// name (#example=swept-carrier) or any definition as its bytes (#drive=DATA:
// the file's bytes in raw deflate, base64url without padding). Choosing one plays it
// from standstill without a reload, the address updated so that a reload
// plays it again; the volume and the editor's unsaved edits stay unless the
// user lets them go.
import { DefinitionError, MAX_DEFINITION_BYTES } from './core.js';
import { showNotches } from './lever.js';
import { restartDrive } from './sound.js';
import { buildSoundChoice, chooseSound, showSoundChoice } from './sound-choice.js';
import { $, note, page, setState, showProblem } from './state.js';

export { MAX_DEFINITION_BYTES };  // the front ends refuse larger definitions unread
const LINK_ORIGIN = 'link';            // names the link's definition in the loader's line

// A link whose drive cannot be had: its one line.
export class LinkError extends Error {}

// The fragment's fields: #example=NAME or #drive=DATA, &lever=SCRIPT, each still escaped.
export function linkField(name) {
  for (const field of location.hash.slice(1).split('&')) {
    const at = field.indexOf('=');
    if (at > 0 && field.slice(0, at) === name) return field.slice(at + 1);
  }
  return null;
}

function toBase64Url(bytes) {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(data) {
  if (!/^[A-Za-z0-9_-]*$/.test(data) || data.length % 4 === 1) {
    throw new LinkError("the link's drive definition is not base64url");
  }
  const text = atob(data.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (data.length % 4)) % 4));
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

// Raw deflate makes at most 1032 bytes of each byte it reads, so 1 KiB of
// input at a time holds the inflater's output to about 1 MiB a step: a bomb
// is stopped a step past the cap, never inflated whole first.
const INPUT_STEP_BYTES = 1024;

// All a transform stream makes of `bytes`, fed INPUT_STEP_BYTES at a time as
// its output is read; null once that passes `limit` bytes.
async function transform(bytes, stream, limit = Infinity) {
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  const feed = (async () => {
    for (let at = 0; at < bytes.length; at += INPUT_STEP_BYTES) {
      await writer.write(bytes.subarray(at, at + INPUT_STEP_BYTES));  // waits while the output is unread
    }
    await writer.close();
  })();
  feed.catch(() => {});  // a failure shows in the reads; a stop past the limit cancels it
  const parts = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    length += value.length;
    if (length > limit) {
      reader.cancel().catch(() => {});
      return null;
    }
  }
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) { out.set(part, at); at += part.length; }
  return out;
}

export async function encodeDefinition(bytes) {
  return toBase64Url(await transform(bytes, new CompressionStream('deflate-raw')));
}

export async function decodeDefinition(data) {
  const compressed = fromBase64Url(data);
  let bytes;
  try {
    bytes = await transform(compressed, new DecompressionStream('deflate-raw'), MAX_DEFINITION_BYTES);
  } catch {
    throw new LinkError("the link's drive definition does not decompress (raw deflate)");
  }
  if (bytes === null) throw new LinkError("the link's drive definition is larger than 1 MiB");
  return bytes;
}

// The files of drives/, the built-in's first.
let driveFiles = null;
const exampleFiles = () => {
  driveFiles ??= fetch(new URL('drives/index.json', import.meta.url)).then((response) => response.json());
  return driveFiles;
};
const exampleName = (file) => file.replace(/\.toml$/, '');

// The bytes of the example a link names, null for the built-in's.
async function linkedExample(name) {
  const files = await exampleFiles();
  const file = `${name}.toml`;
  if (!/^[a-z0-9-]{1,64}$/.test(name) || !files.includes(file)) {
    throw new LinkError(`the link names no example drive${/^[\w-]{1,64}$/.test(name) ? ` "${name}"` : ''}`);
  }
  return file === files[0] ? null : fetchBytes(file);
}

// page.drive (on this thread, for its names and lever) and page.definition
// (its bytes for the worklet and the WAV worker; null: the built-in) from the
// link; a LinkError or DefinitionError leaves the built-in.
export async function loadLinkedDrive() {
  page.drive = page.core.createDrive();
  chooseSound(linkField('sound'));
  const name = linkField('example');
  const data = linkField('drive');
  if (name !== null && data !== null) throw new LinkError('the link gives both an example and a drive: one of them');
  if (name === null && data === null) return;
  const bytes = name === null ? await decodeDefinition(data) : await linkedExample(name);
  if (bytes === null) return;
  const drive = page.core.createDriveFromDefinition(bytes, name === null ? LINK_ORIGIN : `drives/${name}.toml`);
  page.drive.destroy();
  page.drive = drive;
  page.definition = bytes;
  page.driveData = data ?? await encodeDefinition(bytes);
  chooseSound(linkField('sound'));
}

// The link's field for a definition's bytes (null: the built-in): an example
// by its name, any other as its bytes; none for the built-in.
export async function driveFieldOf(bytes) {
  if (bytes === null || sameBytes(bytes, examples[0].bytes)) return null;
  const example = examples.find((candidate) => sameBytes(candidate.bytes, bytes));
  return example ? `example=${exampleName(example.file)}` : `drive=${await encodeDefinition(bytes)}`;
}

// The field for the drive playing, at once (its bytes are encoded already).
export function playingField() {
  if (page.definition === null) return null;
  const example = playingExample();
  return example ? (example === examples[0] ? null : `example=${exampleName(example.file)}`) : `drive=${page.driveData}`;
}

// `drive` (from its definition's `bytes`, null: the built-in) in place of the
// drive playing, from standstill with the lever at N, a link's script no
// more; before the sound starts, it is what the start control plays.
export async function switchDrive(drive, bytes, source, file = null) {
  const data = bytes === null ? null : await encodeDefinition(bytes);
  page.drive.destroy();
  Object.assign(page, { drive, definition: bytes, definitionFile: file, driveData: data, link: null, linkProblem: false });
  chooseSound();  // the new drive's own
  const field = playingField();
  history.replaceState(null, '', `${location.pathname}${location.search}${field === null ? '' : `#${field}`}`);
  for (const controller of page.gamepads.values()) controller.destroy();
  page.gamepads.clear();  // mapped to the old lever; made again at the next poll
  $('problem').hidden = true;  // a refused file's or a broken link's line: the drive has changed since
  if (page.started) {
    restartDrive();
  } else {
    $('start-sub').textContent = 'click, tap or press any key';
    setState('ready');
  }
  showNotches();  // after the restart: no link moves the lever any more
  showDrive(source);
  definitionShown();
  note(page.started ? `Playing "${drive.name}" from standstill.` : `"${drive.name}" plays from standstill when the sound starts.`);
}

async function fetchBytes(file) {
  const response = await fetch(new URL(`drives/${file}`, import.meta.url));
  if (!response.ok) throw new Error(`drives/${file}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

export const sameBytes = (a, b) => a.length === b.length && a.every((byte, i) => byte === b[i]);

// The examples of drives/, the built-in first: {file, bytes, name, description}.
export const examples = [];

// The example whose bytes page.definition holds, or undefined.
export const playingExample = () => (page.definition === null ? examples[0]
  : examples.find((example) => sameBytes(example.bytes, page.definition)));

let definitionShown = null;  // the editor's, to show the new drive's text
let fileShown = null;        // the editor's, to show a file that does not load
let mayDiscard = null;       // the editor's: resolves false to keep its unsaved edits

// The selector: the examples by name, their description beside it; the one
// playing chosen (an opened, linked or edited definition of its own, named so).
// `editor` puts each new drive's text in the editor ({shown}), a file that
// does not load there too ({showFile(bytes, name)}), and asks before its
// unsaved edits go ({mayDiscard(name)}).
export async function buildDriveSelector(editor) {
  ({ shown: definitionShown, showFile: fileShown, mayDiscard } = editor);
  const select = $('drive-select');
  buildSoundChoice();
  const files = await exampleFiles();
  examples.push(...await Promise.all(files.map(async (file) => {
    const bytes = await fetchBytes(file);
    const drive = page.core.createDriveFromDefinition(bytes, `drives/${file}`);
    const example = { file, bytes, name: drive.name, description: drive.description };
    drive.destroy();
    return example;
  })));
  examples.forEach((example, i) => select.append(new Option(example.name, String(i))));
  showDrive('from the link');  // the page's first drive is an example, the built-in or a link's
  select.addEventListener('change', async () => {
    if (select.value === 'file') return;
    const example = examples[Number(select.value)];
    if (!await mayDiscard(example.name)) {
      showPlaying();
      return;
    }
    const builtIn = example === examples[0];
    const drive = builtIn ? page.core.createDrive() : page.core.createDriveFromDefinition(example.bytes, `drives/${example.file}`);
    await switchDrive(drive, builtIn ? null : example.bytes);
  });
  $('drive-file').addEventListener('change', (event) => openFile(event.target));
}

// The selector back on the drive playing.
function showPlaying() {
  const example = playingExample();
  $('drive-select').value = example ? String(examples.indexOf(example)) : 'file';
}

// The selector, description and speed unit of the drive playing; one that is
// no example is named with `source`.
export function showDrive(source = 'from a file') {
  const select = $('drive-select');
  select.querySelector('option[value="file"]')?.remove();
  const example = playingExample();
  if (example) {
    select.value = String(examples.indexOf(example));
  } else {
    select.append(new Option(`${page.drive.name} (${source})`, 'file'));
    select.value = 'file';
  }
  $('drive-description').textContent = page.drive.description;
  showSoundChoice();
  const unit = page.drive.speedUnit;
  $('speed-unit').textContent = unit === '' ? `of ${page.drive.speedBarMax / 100}` : unit;
}

// A definition file the user opens: checked here first, so a bad one goes
// into the editor, marked at the loader's line, and the drive playing goes on.
async function openFile(input) {
  const file = input.files[0];
  input.value = '';
  if (!file) return;
  if (file.size > MAX_DEFINITION_BYTES) {
    showProblem(`${file.name}: a drive definition is at most 1 MiB`);
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  let drive;
  try {
    drive = page.core.createDriveFromDefinition(bytes, file.name);
  } catch (error) {
    if (!(error instanceof DefinitionError)) throw error;
    if (await mayDiscard(file.name)) fileShown(bytes, file.name);
    return;
  }
  if (!await mayDiscard(file.name)) {
    drive.destroy();
    return;
  }
  await switchDrive(drive, bytes, undefined, file.name);
}
