// The page's first minute as a newcomer has it, in headless Chromium or
// Firefox (ZARN_BROWSER), on a 1366×768 desktop and a 390×844 phone: the start
// control reached first, one line that says what to do, the drive selector
// above the fold, 44 px targets on a phone, one download of each file, short
// links to the examples; and no edit lost, played or not, switched or reloaded.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import zlib from 'node:zlib';
import {
  TICK_BYTES, assertSameSound, browserName, download, launch, onlyIn, openPage, render, serve, session, site, sleep, title,
  until, waitFor, zarnRender,
} from './harness.js';

const drives = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../../drives');
const shots = process.env.ZARN_WEB_SCREENSHOTS ?? path.join(path.dirname(site), 'screenshots');
const DESKTOP = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const figures = [];

let server;
let browser;  // sound without a gesture, for links
let dir;

before(async () => {
  assert.ok(fs.existsSync(zarnRender), `zarn-render not found at ${zarnRender} (build the release preset first)`);
  fs.mkdirSync(shots, { recursive: true });
  server = await serve();
  browser = await launch({ autoplay: true });
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-newcomer-'));
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
  for (const line of figures) console.log(`${title}: ${line}`);
});

const ready = (page) => waitFor(page, () => !document.getElementById('start').hidden
  && document.getElementById('editor-message').textContent !== '', 'the start control and the editor');
const startSound = async (page) => {
  await page.keyboard.press('Enter');
  await waitFor(page, () => window.zarnTest.infos.length > 2, 'the sound');
};
const editorText = (page) => page.$eval('#editor-text', (e) => e.value);
const chosen = (page) => page.$eval('#drive-select', (s) => s.selectedOptions[0].textContent);
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const rect = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height, bottom: r.bottom };
});

async function choose(page, name) {
  const names = await page.$$eval('#drive-select option', (options) => options.map((o) => o.textContent));
  await page.select('#drive-select', String(names.indexOf(name)));
}

// Puts the caret over `old` and types `typed` over it.
async function typeOver(page, old, typed) {
  await page.$eval('#editor-text', (e, o) => {
    const at = e.value.indexOf(o);
    e.focus();
    e.setSelectionRange(at, at + o.length);
  }, old);
  await page.keyboard.type(typed);
}

// zarn-render's "LINE:COLUMN: what" for a definition file.
async function loaderLine(file) {
  try {
    await promisify(execFile)(zarnRender, ['--drive', file, '-o', path.join(dir, 'never.wav')]);
  } catch (error) {
    assert.equal(error.code, 2, file);
    return error.stderr.trim().replace(`zarn-render: ${file}:`, '').match(/^(\d+):(\d+): (.*)$/).slice(1);
  }
  return assert.fail(`zarn-render took ${file}`);
}

// A PNG's pixels, decoded by the browser: {width, height, at(x, y) -> [r, g, b]}.
async function pixels(page, png) {
  const { width, height, data } = await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const image = g.getImageData(0, 0, bitmap.width, bitmap.height);
    let out = '';
    for (let i = 0; i < image.data.length; i += 0x8000) out += String.fromCharCode(...image.data.subarray(i, i + 0x8000));
    return { width: bitmap.width, height: bitmap.height, data: btoa(out) };
  }, png.toString('base64'));
  const bytes = Buffer.from(data, 'base64');
  return { width, height, at: (x, y) => [...bytes.subarray((y * width + x) * 4, (y * width + x) * 4 + 3)] };
}

describe(`a newcomer's first minute in ${title}`, () => {
  it('asks before a played edit goes, and keeps the editor\'s text across a reload of the same page', async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    await startSound(page);
    await choose(page, 'Constant carrier start');
    await waitFor(page, () => document.getElementById('editor-text').value.includes('hz = 1050'), 'the example in the editor');
    await typeOver(page, 'hz = 1050', 'hz = 700');
    await page.click('#editor-play');
    await waitFor(page, () => document.getElementById('drive-select').selectedOptions[0].textContent.endsWith('(edited)'), 'the edit playing');
    const edited = await editorText(page);
    const playingUrl = page.url();

    await choose(page, 'Dithered carrier');
    await waitFor(page, () => document.getElementById('discard').open, 'the question: the played edit is not saved', 3000);
    await page.keyboard.press('Escape');
    await sleep(300);
    assert.deepEqual([await editorText(page), await chosen(page), page.url()], [edited, 'Constant carrier start (edited)', playingUrl],
      'kept: the text, the selector and the address');

    // A reload (allowed when the browser asks) gives the text back, still an edit.
    await page.keyboard.type('\n# mine');
    const typed = await editorText(page);
    page.once('dialog', (dialog) => dialog.accept());
    await page.reload({ waitUntil: 'load' });
    await ready(page);
    assert.deepEqual([await editorText(page), await chosen(page)], [typed, 'Constant carrier start (edited)'], 'the text typed, after the reload');
    await startSound(page);
    await choose(page, 'Dithered carrier');
    await waitFor(page, () => document.getElementById('discard').open, 'the question after the reload', 3000);
    await page.click('#discard-yes');
    await waitFor(page, () => document.getElementById('editor-text').value.includes('name = "Dithered carrier"'), 'the chosen drive');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a hidden spell of 10 s as one gap in the spectrogram and draws on at once', async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    await startSound(page);
    await page.keyboard.press('Home');
    await sleep(2000);
    const other = await browser.browser.newPage();
    await other.bringToFront();
    await sleep(10_000);
    await page.bringToFront();
    await other.close();
    await sleep(1000);
    await page.$eval('.freq-axis', (axis) => { axis.style.visibility = 'hidden'; });
    const png = await (await page.$('#spectrogram')).screenshot();
    const image = await pixels(page, png);
    // A gap's column is all #2a3140, a colour no spectrum has.
    const gap = (x) => Array.from({ length: image.height }, (_, y) => image.at(x, y))
      .every(([r, g, b]) => Math.abs(r - 0x2a) <= 3 && Math.abs(g - 0x31) <= 3 && Math.abs(b - 0x40) <= 3);
    const runs = [];
    for (let x = 0; x < image.width; x++) {
      if (!gap(x)) continue;
      if (runs.length && runs.at(-1)[1] === x - 1) runs.at(-1)[1] = x;
      else runs.push([x, x]);
    }
    assert.equal(runs.length, 1, `one gap: ${runs.map(([a, b]) => `${a}-${b}`).join(', ') || 'none'} of ${image.width} px`);
    // What follows the gap: the 0.25 s a late frame fills, and the second since (more on a loaded machine).
    const after = ((image.width - 1 - runs[0][1]) / image.width) * 8;
    assert.ok(after > 0.9 && after < 3, `${after.toFixed(2)} s drawn after the gap`);
    assert.ok(((runs[0][1] - runs[0][0] + 1) / image.width) * 8 <= 10, 'no wider than the time hidden');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('puts a broken file opened into the editor, marked at its line; Share and Save answer by their buttons', async () => {
    const file = path.join(dir, 'broken.toml');
    const good = fs.readFileSync(path.join(drives, 'constant-carrier-start.toml'), 'utf8');
    fs.writeFileSync(file, good.replace('segments = 10', 'segments = 11'));  // odd: a mode that follows the speed needs two a pulse
    const [line, column, what] = await loaderLine(file);
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`, PHONE);
    await ready(page);
    await page.touchscreen.tap(195, 420);
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'the sound');
    const playing = await page.evaluate(() => window.zarnTest.page.drive.name);
    await (await page.$('#drive-file')).uploadFile(file);
    await waitFor(page, (t) => document.getElementById('editor-text').value === t, 'the file in the editor', 5000, fs.readFileSync(file, 'utf8'));
    assert.equal(await page.$eval('#problem', (e) => e.hidden), true, 'no alert at the top');
    assert.equal(await text(page, '#editor-message'), `Line ${line}, column ${column}: ${what}`);
    assert.equal((await text(page, '#editor-gutter .bad')).trim(), line);
    const mark = await rect(page, '#editor-mark');
    assert.ok(mark.y >= 0 && mark.bottom <= PHONE.height, `the marked line in view: ${mark.y}-${mark.bottom}`);
    assert.equal(await page.evaluate(() => window.zarnTest.page.drive.name), playing, 'the drive playing goes on');

    // Each answer stands under the button pressed, in view.
    const answered = async (button, expected) => {
      await page.$eval(button, (e) => e.scrollIntoView({ block: 'center' }));
      await page.tap(button);
      await waitFor(page, (t) => document.getElementById('editor-note').textContent.startsWith(t), `the answer to ${button}`, 5000, expected);
      const [at, note] = [await rect(page, button), await rect(page, '#editor-note')];
      assert.ok(note.y >= at.y && note.y - at.bottom < 120 && note.bottom <= PHONE.height, `${button}: its answer ${note.y - at.bottom} px below it`);
    };
    await answered('#editor-share', 'The definition does not load');
    await typeOver(page, 'segments = 11', 'segments = 10');
    const saved = download(browser.browser, page, '#editor-save', 'broken.toml');
    await answered('#editor-save', 'Saved as broken.toml');
    assert.equal((await saved).toString(), good, 'saved under the file\'s name, as fixed');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('plays #example=NAME&lever=… bit for bit as zarn-render --drive drives/NAME.toml, and links an example by name', async () => {
    const lever = '-5:3s,0:1s,6:2s';  // 120 ticks
    const { page, problems } = await openPage(browser.browser, `${server.url}?test#example=constant-carrier-start&lever=${lever}`);
    await waitFor(page, () => window.zarnTest.infos.length >= 120, 'the link\'s 120 ticks', 30_000);
    const { sound } = await session(page);
    assertSameSound(sound.subarray(0, 120 * TICK_BYTES), await render(lever, 'raw', path.join(drives, 'constant-carrier-start.toml')), 'the link');
    assert.equal(await chosen(page), 'Constant carrier start');
    const link = await page.evaluate(() => window.zarnTest.link());
    assert.match(link, /#example=constant-carrier-start&lever=[-\d.:st,]+$/);
    figures.push(`the link to an unedited example with a 3-step script: ${link.length} characters`);

    // Another example chosen: the address and the links name it; the built-in needs no name.
    const builtIn = await page.$eval('#drive-select', (s) => s.options[0].textContent);
    for (const [name, field] of [['Swept carrier', '#example=swept-carrier'], [builtIn, '']]) {
      await choose(page, name);
      await waitFor(page, (n) => window.zarnTest.page.drive.name === n, name, 5000, name);
      assert.equal(new URL(page.url()).hash, field, `${name}: the address`);
      const fields = new URL(await page.evaluate(() => window.zarnTest.link())).hash.slice(1).split('&');
      assert.deepEqual(fields.filter((f) => !f.startsWith('lever=')), field ? [field.slice(1)] : [], `${name}: its link`);
    }
    await page.click('#editor-share');
    await waitFor(page, () => !document.getElementById('editor-link').hidden, 'the editor\'s link');
    assert.doesNotMatch(await page.$eval('#editor-link', (e) => e.value), /drive=/, 'the built-in\'s text needs no drive in its link');
    assert.deepEqual(problems, []);
    await page.close();

    const unknown = await openPage(browser.browser, `${server.url}?test#example=no-such-drive&lever=-5:1s`);
    await waitFor(unknown.page, () => !document.getElementById('problem').hidden, 'the message for an unknown example');
    assert.equal(await text(unknown.page, '#problem'), 'This link\'s drive cannot be played: the link names no example drive "no-such-drive"');
    await unknown.page.close();
  });

  it('shows a link\'s underscores in its box', { skip: onlyIn('chromium', 'the clipping is Chromium\'s') }, async () => {
    const { page } = await openPage(browser.browser, `${server.url}?test`, DESKTOP);
    await ready(page);
    await startSound(page);
    await page.$eval('#link', (e) => { e.hidden = false; e.value = '________'; });
    const image = await pixels(page, await (await page.$('#link')).screenshot());
    let bright = 0;
    // The text's pixels: lighter than the box (#0b1016) and its border (#263241) by far.
    for (let y = 0; y < image.height; y++) for (let x = 0; x < image.width; x++) if (image.at(x, y).every((c) => c > 100)) bright++;
    assert.ok(bright > 20, `${bright} pixels of "________" drawn in the link box`);
    await page.close();
  });

  it('reaches the start control with the first Tab, the page behind it inert, and starts with Space', async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`, DESKTOP);
    await ready(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'start', 'focused when it appears');
    await page.evaluate(() => document.activeElement.blur());
    const reached = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.id || document.activeElement.tagName));
    }
    assert.equal(reached[0], 'start', 'the first Tab');
    assert.deepEqual(reached.filter((id) => id !== 'start' && id !== 'BODY'), [], `Tab reached ${reached}`);
    await page.focus('#start');
    await page.keyboard.press(' ');
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'the sound, started by Space');
    assert.equal(await page.evaluate(() => [...document.body.children].some((e) => e.inert)), false, 'nothing inert once it runs');
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'start');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('fetches each file once on a first visit, and prints what it weighs', async () => {
    const served = [];
    const counted = await serve(site, 0, served);
    const fresh = await launch();
    try {
      const { page, problems } = await openPage(fresh.browser, counted.url, DESKTOP);
      await until(page, () => navigator.serviceWorker.controller !== null && document.getElementById('state').textContent === 'ready',
        'the service worker to take the page', 30_000);
      await page.keyboard.press('Enter');
      await until(page, () => document.getElementById('state').textContent.startsWith('running'), 'the sound');
      await sleep(500);
      const counts = new Map();
      for (const { url } of served) counts.set(url, (counts.get(url) ?? 0) + 1);
      // The browser's own fetches, not the page's: Chromium's favicon and its
      // manifest icon; Firefox's update check of the service worker's script.
      const browsers = browserName === 'firefox' ? ['/sw.js'] : ['/icon.svg'];
      const twice = [...counts].filter(([url, n]) => n > 1 && !browsers.includes(url));
      assert.deepEqual(twice, [], 'fetched more than once');
      const bytes = served.reduce((sum, { bytes: b }) => sum + b, 0);
      const gzipped = served.reduce((sum, { url, bytes: b }) => sum + (b && zlib.gzipSync(fs.readFileSync(path.join(site, new URL(url, 'http://x').pathname)), { level: 9 }).length), 0);
      figures.push(`first visit, the sound started: ${served.length} requests, ${(bytes / 1024).toFixed(0)} KB ` +
        `(${(gzipped / 1024).toFixed(0)} KB gzip-compressed)`);
      assert.deepEqual(problems, []);
    } finally {
      await fresh.close();
      await counted.close();
    }
  });

  it('says on the first screen what this is and how to drive it, with the drive selector above the fold and 44 px targets on a phone', async () => {
    // The lever's ends are named before the core has loaded (here: never, without AudioWorklet).
    const bare = await browser.browser.newPage();
    await bare.evaluateOnNewDocument(() => { delete window.AudioWorkletNode; });
    await bare.goto(server.url);
    await waitFor(bare, () => !document.getElementById('problem').hidden, 'the page without AudioWorklet');
    assert.deepEqual(await bare.$$eval('.lever-end', (items) => items.map((e) => (e.checkVisibility() ? e.textContent : ''))), ['↑ power', 'brake ↓']);
    await bare.close();

    for (const [viewport, shot] of [[DESKTOP, 'first-screen-desktop.png'], [PHONE, 'first-screen-phone.png']]) {
      const what = `${viewport.width}×${viewport.height}`;
      const { page, problems } = await openPage(browser.browser, `${server.url}?test`, viewport);
      await ready(page);
      const visible = await page.$$eval('#tagline, .lever-panel .hint', (items) => items.map((e) => e.checkVisibility()));
      assert.deepEqual(visible, [true, true], `${what}: the line that says what to do, and the lever's hint`);
      assert.match(await text(page, '#tagline'), /lever up to power, down to brake/);
      const select = await rect(page, '#drive-select');
      assert.ok(select.y >= 0 && select.bottom <= viewport.height, `${what}: the drive selector at ${select.y}-${select.bottom} px, above the fold`);
      await startSound(page);
      await page.keyboard.press('Home');
      await sleep(3000);
      await page.screenshot({ path: path.join(shots, shot) });
      if (viewport === PHONE) {
        const small = await page.$$eval('button, select, .button, input[type=range], #lever', (items) => items
          .filter((e) => e.checkVisibility() && e.id !== 'start')
          .map((e) => ({ id: e.id || e.className, r: e.getBoundingClientRect() }))
          .filter(({ r }) => r.width < 44 || r.height < 44)
          .map(({ id, r }) => `${id} ${r.width.toFixed(0)}×${r.height.toFixed(0)}`));
        assert.deepEqual(small, [], 'touch targets under 44 px');
      }
      assert.deepEqual(problems, []);
      await page.close();
    }
  });

  it('labels what it shows truthfully: a link\'s drive, an edited carrier, an unclosed string, coasting, effort, the carrier', async () => {
    const swept = fs.readFileSync(path.join(drives, 'swept-carrier.toml'), 'utf8').replace('name = "Swept carrier"', 'name = "Swept, linked"');
    const data = zlib.deflateRawSync(swept).toString('base64url');
    const linked = await openPage(browser.browser, `${server.url}?test#drive=${data}`);
    await ready(linked.page);
    assert.equal(await chosen(linked.page), 'Swept, linked (from the link)');
    await linked.page.close();

    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    await startSound(page);
    await choose(page, 'Constant carrier start');
    await waitFor(page, () => document.getElementById('editor-text').value.includes('hz = 1050'), 'the example');
    await typeOver(page, 'name = "Constant carrier start"', 'name = "Constant carrier start');
    await waitFor(page, () => document.getElementById('editor-message').textContent.startsWith('Line 5'), 'the unclosed string\'s message');
    assert.match(await text(page, '#editor-message'), /^Line 5, column \d+: this string is not closed$/);
    await typeOver(page, 'name = "Constant carrier start', 'name = "Constant carrier start"');
    await typeOver(page, 'hz = 1050', 'hz = 700');
    await page.click('#editor-play');
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'the edited drive');
    const effortColour = () => page.$eval('#effort-bar', (e) => getComputedStyle(e).backgroundColor);
    await page.focus('#lever');
    await page.keyboard.press('Home');
    await sleep(600);
    assert.deepEqual([await text(page, '#mode'), await text(page, '#carrier')], ['async 700 Hz', '700.0'], 'the carrier edited, in the name too');
    const powering = await effortColour();
    await page.keyboard.press('End');
    await sleep(800);
    const braking = await effortColour();
    assert.deepEqual([powering, braking], ['rgb(255, 184, 77)', 'rgb(94, 184, 255)'], 'effort in the lever\'s colours, power and brake');
    await page.keyboard.press('Home');
    await sleep(1500);
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');  // to N, rolling on
    await waitFor(page, () => document.getElementById('mode').textContent === 'silent', 'coasting at N', 5000);
    assert.equal(await text(page, '#modulation'), '–', 'coasting: no modulation shown');
    assert.match((await text(page, '.legend')).toLowerCase(), /carrier[^.]*segments/, 'the legend says what the carrier counts');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('draws the editor\'s scroll bar in the page\'s dark colours', async () => {
    const { page } = await openPage(browser.browser, `${server.url}?test`, DESKTOP);
    await ready(page);
    await startSound(page);
    const bar = await page.$eval('#editor-text', (e) => {
      e.scrollIntoView({ block: 'center' });
      const r = e.getBoundingClientRect();
      return { x: r.right - (e.offsetWidth - e.clientWidth) / 2, y: r.top + r.height / 2, width: e.offsetWidth - e.clientWidth };
    });
    if (bar.width === 0) {  // overlay scroll bars: drawn only while scrolling, in the colour asked for
      assert.notEqual(await page.$eval('#editor-text', (e) => getComputedStyle(e).scrollbarColor), 'auto');
    } else {
      const ratio = await page.evaluate(() => devicePixelRatio);
      const image = await pixels(page, await page.screenshot());
      const colour = image.at(Math.round(bar.x * ratio), Math.round(bar.y * ratio));
      assert.ok(colour.every((c) => c < 100), `the scroll bar at rgb(${colour})`);
    }
    await page.close();
  });
});
