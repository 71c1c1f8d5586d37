// The definition's editor in headless Chromium or Firefox (ZARN_BROWSER): an
// example chosen in the selector is in the editor; a fault typed shows the
// loader's line at that line; the fixed text plays from standstill as
// zarn-render --drive makes the saved file, bit for bit; Save gives the text's
// bytes and Share's link replays the drive. Another drive chosen over unsaved
// edits asks first, in the page; leaving the page asks through the browser.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import zlib from 'node:zlib';
import {
  TICK_BYTES, assertConsecutive, assertSameSound, download, launch, lever, openPage, render, serve, session, sleep,
  setViewport, title, waitFor, zarnRender,
} from './harness.js';

const drives = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../../drives');
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let server;
let browser;  // one that lets sound start at once, for the shared link
let dir;

before(async () => {
  assert.ok(fs.existsSync(zarnRender), `zarn-render not found at ${zarnRender} (build the release preset first)`);
  server = await serve();
  browser = await launch({ autoplay: true });
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-editor-'));
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const ready = (page) => waitFor(page, () => document.getElementById('state').textContent !== 'loading…'
  && document.getElementById('editor-message').textContent !== '', 'the page and its editor');
const editorText = (page) => page.$eval('#editor-text', (e) => e.value);
const chosen = (page) => page.$eval('#drive-select', (s) => s.selectedOptions[0].textContent);
const asked = (page) => page.$eval('#discard', (e) => e.open);

// Picks the example named `name` in the drive selector.
async function choose(page, name) {
  const names = await page.$$eval('#drive-select option', (options) => options.map((o) => o.textContent));
  await page.select('#drive-select', String(names.indexOf(name)));
}
const message = (page) => page.$eval('#editor-message', (e) => e.textContent);

// Puts the caret over `old`, the `nth` time it stands in the text, and types `text` over it.
async function typeOver(page, old, text, nth = 1) {
  await page.$eval('#editor-text', (e, o, n) => {
    let at = -1;
    for (let i = 0; i < n; i++) at = e.value.indexOf(o, at + 1);
    e.focus();
    e.setSelectionRange(at, at + o.length);
  }, old, nth);
  await page.keyboard.type(text);
}

// What zarn-render says of a definition, named as the editor names it.
async function renderError(text) {
  const file = path.join(dir, 'editor');
  fs.writeFileSync(file, text);
  try {
    await promisify(execFile)(zarnRender, ['--drive', file, '-o', path.join(dir, 'never.wav')]);
  } catch (error) {
    assert.equal(error.code, 2);
    return error.stderr.trim().replace(`zarn-render: ${file}:`, '');
  }
  return assert.fail('zarn-render took the broken text');
}

async function violations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// Where the loader's message stands: the gutter's marked number, the band under the text.
const markAt = (page) => page.evaluate(() => {
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  const text = box('editor-text');
  const mark = box('editor-mark');
  const number = document.querySelector('#editor-gutter .bad');
  const at = number.getBoundingClientRect();
  return {
    invalid: document.getElementById('editor-text').getAttribute('aria-invalid'),
    number: number.textContent.trim(),
    mark: document.getElementById('editor-mark-text').textContent,
    level: Math.abs((mark.top + mark.bottom) / 2 - (at.top + at.bottom) / 2),
    inside: mark.top >= text.top && mark.bottom <= text.bottom,
    sideways: document.scrollingElement.scrollWidth > innerWidth,
  };
});

describe(`the definition's editor in ${title}`, () => {
  it('takes an example, shows a typed fault at its line, plays the fixed text as zarn-render --drive the saved file; Share replays it', async () => {
    const example = fs.readFileSync(path.join(drives, 'constant-carrier-start.toml'), 'utf8');
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    await choose(page, 'Constant carrier start');
    await waitFor(page, (text) => document.getElementById('editor-text').value === text, 'the chosen example in the editor',
      5000, example);
    assert.equal(await page.$eval('#editor-gutter', (e) => e.textContent.trim().split('\n').length), example.split('\n').length);
    await page.click('#start');
    await waitFor(page, () => window.zarnTest.page.node !== null, 'the sound');

    // The second mode from 200, above the third's 27: the loader names the third's line, not the one typed on.
    await typeOver(page, 'from = 20\n', 'from = 200\n');
    const broken = await editorText(page);
    const [line, column, what] = (await renderError(broken)).match(/^(\d+):(\d+): (.*)$/).slice(1);
    assert.notEqual(Number(line), broken.slice(0, broken.indexOf('from = 200')).split('\n').length, 'a line of its own');
    await waitFor(page, (text) => document.getElementById('editor-message').textContent === text, 'the loader\'s message',
      5000, `Line ${line}, column ${column}: ${what}`);
    // Its number in the gutter and its band level with each other and in view, on a desktop and on a phone.
    for (const viewport of [null, { width: 390, height: 844, deviceScaleFactor: 2 }]) {  // (a mobile viewport would reload the page)
      if (viewport) await setViewport(page, viewport);
      await page.click('#editor-goto');  // brings the line into view, the caret on it
      await sleep(100);
      const shown = await markAt(page);
      assert.deepEqual({ ...shown, level: shown.level < 2 },
        { invalid: 'true', number: line, mark: what, level: true, inside: true, sideways: false }, viewport ? 'a phone' : 'a desktop');
    }
    await setViewport(page, { width: 1280, height: 800 });
    assert.deepEqual(await violations(page), [], 'the editor with a fault shown');

    // Keys typed in the editor are the text's, not the lever's.
    for (const key of ['ArrowUp', 'PageUp', 'Home', 'End', 'ArrowDown']) await page.keyboard.press(key);
    assert.equal(await lever(page), 0);

    // Fixed, and the carrier changed: 850 Hz instead of 1050.
    await typeOver(page, 'from = 200\n', 'from = 20\n');
    await typeOver(page, 'hz = 1050', 'hz = 850');
    await waitFor(page, () => document.getElementById('editor-message').textContent.startsWith('The definition loads'), 'the fix');
    await page.click('#editor-play');
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'the edited drive');
    assert.equal(await page.$eval('#drive-select', (s) => s.selectedOptions[0].textContent), 'Constant carrier start (edited)');
    await page.focus('#lever');
    await page.keyboard.press('Home');
    await sleep(600);
    assert.deepEqual(await page.$$eval('#mode,#carrier', (items) => items.map((e) => e.textContent)), ['async 850 Hz', '850.0'],
      'the new carrier in the readout and in the mode\'s name ({carrier})');
    await sleep(1900);
    await page.keyboard.press('End');
    await sleep(600);
    const played = await session(page);

    const saved = await download(browser.browser, page, '#editor-save', 'constant-carrier-start.toml');
    assert.ok(saved.equals(Buffer.from(await editorText(page))), 'Save gives the text\'s bytes');
    assert.notEqual(saved.toString(), example);
    const file = path.join(dir, 'edited.toml');
    fs.writeFileSync(file, saved);
    played.infos.forEach((info, i) => assert.equal(info.tick, i + 1, `tick report ${i}: from standstill`));
    assertSameSound(played.sound, await render(played.script, 'raw', file), `the edited drive, "${played.script}"`);
    const asExample = await render(played.script, 'raw', path.join(drives, 'constant-carrier-start.toml'));
    assert.ok(!played.sound.equals(asExample), 'the edit is heard');

    await page.click('#editor-share');
    await waitFor(page, () => !document.getElementById('editor-link').hidden, 'the link');
    const link = await page.$eval('#editor-link', (e) => e.value);
    const fields = new URL(link).hash.slice(1).split('&').map((field) => field.split('='));
    assert.deepEqual(fields.map(([name]) => name), ['drive', 'lever']);
    assert.ok(zlib.inflateRawSync(Buffer.from(fields[0][1], 'base64url')).equals(saved), 'the link carries the text');
    assert.equal(await page.url(), new URL(link).href.replace(/&lever=.*/, '').replace('/#', '/?test#'), 'no reload, the address plays it again');
    await page.evaluate(() => window.zarnTest.page.ctx.suspend());
    const replay = await openPage(browser.browser, link.replace(/\/#/, '/?test#'));
    const ticks = played.sound.length / TICK_BYTES;
    await waitFor(replay.page, (n) => window.zarnTest.infos.length >= n, 'the link\'s replay', 30_000, ticks);
    assertSameSound((await session(replay.page)).sound.subarray(0, played.sound.length), played.sound, 'the shared link');
    assert.equal(await editorText(replay.page), saved.toString(), 'the link\'s page edits the shared text');
    assert.deepEqual(replay.problems, []);
    await replay.page.close();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('asks before another drive discards unsaved edits: kept, the text and drive stay; discarded, the new drive plays, no reload', async () => {
    const swept = fs.readFileSync(path.join(drives, 'swept-carrier.toml'), 'utf8');
    const constantFile = path.join(drives, 'constant-carrier-start.toml');
    const constant = fs.readFileSync(constantFile, 'utf8');
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    await page.evaluate(() => { window.zarnSamePage = true; });  // gone with a reload

    // No edits: no question, the example at once.
    await choose(page, 'Swept carrier');
    await waitFor(page, (text) => document.getElementById('editor-text').value === text, 'the swept example', 5000, swept);
    assert.equal(await asked(page), false, 'no edits, no question');
    await page.click('#start');
    await waitFor(page, () => window.zarnTest.page.node !== null, 'the sound');
    await page.$eval('#volume', (e) => { e.value = '0.5'; e.dispatchEvent(new Event('input')); });
    await page.evaluate(() => { window.zarnNode = window.zarnTest.page.node; });
    const sweptUrl = page.url();

    await typeOver(page, 'name = "Swept carrier"', 'name = "Swept carrier, mine"');
    const edited = await editorText(page);
    await choose(page, 'Constant carrier start');
    await waitFor(page, () => document.getElementById('discard').open, 'the question');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('discard-drive').textContent]),
      ['discard-keep', 'Constant carrier start'], 'asked about the drive chosen, keeping the edits the default');
    await page.keyboard.press('Enter');
    await sleep(300);
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('discard').open, document.activeElement.id, window.zarnTest.page.node === window.zarnNode,
      window.zarnTest.page.drive.name,
    ]), [false, 'editor-text', true, 'Swept carrier'], 'kept: the editor has the focus, the same drive plays');
    assert.deepEqual([await editorText(page), await chosen(page), page.url()], [edited, 'Swept carrier', sweptUrl], 'kept');
    // A file opened asks too; Escape keeps.
    await (await page.$('#drive-file')).uploadFile(constantFile);
    await waitFor(page, () => document.getElementById('discard').open, 'the question for a file');
    assert.equal(await page.$eval('#discard-drive', (e) => e.textContent), 'constant-carrier-start.toml');
    await page.keyboard.press('Escape');
    await sleep(300);
    const samePlaying = await page.evaluate(() => window.zarnTest.page.node === window.zarnNode);
    assert.deepEqual([await asked(page), await editorText(page), page.url(), samePlaying], [false, edited, sweptUrl, true],
      'kept by Escape');

    await choose(page, 'Constant carrier start');
    await waitFor(page, () => document.getElementById('discard').open, 'the question again');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Discard edits');
    await page.keyboard.press('Enter');
    await waitFor(page, (text) => document.getElementById('editor-text').value === text, 'the constant example', 5000, constant);
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'the new drive');
    await page.focus('#lever');
    await page.keyboard.press('Home');
    await sleep(2500);
    await page.keyboard.press('End');
    await sleep(600);
    const played = await session(page);
    assertConsecutive(played.infos);
    assertSameSound(played.sound, await render(played.script, 'raw', constantFile), `the chosen drive, "${played.script}"`);
    assert.deepEqual(await page.evaluate(() => [window.zarnSamePage, document.getElementById('volume').value,
      window.zarnTest.page.gain.gain.value]), [true, '0.5', 0.5], 'no reload, the volume kept');
    assert.equal(await chosen(page), 'Constant carrier start');
    assert.equal(new URL(page.url()).hash, '#example=constant-carrier-start', 'the address plays it again');
    // A file opened with no edits pending is saved under its own name.
    const mine = path.join(dir, 'mine.toml');
    fs.writeFileSync(mine, swept.replace('name = "Swept carrier"', 'name = "Swept carrier, opened"'));
    await (await page.$('#drive-file')).uploadFile(mine);
    await waitFor(page, () => window.zarnTest.page.drive.name === 'Swept carrier, opened', 'the opened file');
    assert.ok((await download(browser.browser, page, '#editor-save', 'mine.toml')).equals(fs.readFileSync(mine)),
      'an opened file saved under its own name');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('refuses a definition nested too deep at its line, keeps no memory for it, and plays the next text', async () => {
    const deep = `x${'.x'.repeat(22_000)} = 1\n`;  // 44 KB; its #drive= link is 94 bytes
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    const builtIn = await editorText(page);
    await page.$eval('#editor-text', (e, text) => { e.value = text; e.dispatchEvent(new Event('input')); }, deep);
    await page.click('#editor-play');
    const expected = (await renderError(deep)).replace(/^(\d+):(\d+): /, 'Line $1, column $2: ');
    await waitFor(page, (text) => document.getElementById('editor-message').textContent === text, 'the loader\'s line', 5000,
      expected);
    // A refusal before parsing keeps nothing: the module's memory does not grow over many.
    const grown = await page.evaluate((text) => {
      const { core } = window.zarnTest.page;
      const before = core.m.HEAPU8.length;
      for (let i = 0; i < 20; i++) {
        try { core.createDriveFromDefinition(text, 'editor').destroy(); } catch (error) { if (error.code !== -7) throw error; }
      }
      return core.m.HEAPU8.length - before;
    }, deep);
    assert.equal(grown, 0, 'bytes the heap grew by over 20 refusals');
    await page.$eval('#editor-text', (e, text) => { e.value = text; e.dispatchEvent(new Event('input')); }, builtIn);
    await page.click('#editor-play');
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'the sound after Play');
    assert.match(await message(page), /^The definition loads/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps the gutter level with a 40 000-line text scrolled to a fault near its end', async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    const long = `${await editorText(page)}${'#\n'.repeat(40_000)}banana = 1\n`;
    const line = String(long.split('\n').length - 1);
    await page.$eval('#editor-text', (e, text) => { e.value = text; e.dispatchEvent(new Event('input')); }, long);
    await waitFor(page, () => document.getElementById('editor-message').textContent.includes('banana'), 'the fault found');
    await page.$eval('#editor-goto', (button) => button.click());
    await sleep(300);
    const shown = await markAt(page);
    assert.deepEqual({ number: shown.number, level: shown.level < 2, inside: shown.inside }, { number: line, level: true, inside: true },
      JSON.stringify(shown));
    // Written around the lines in view only, not all 40 000.
    assert.ok(await page.$eval('#editor-gutter', (e) => e.textContent.split('\n').length) < 5000);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('asks through the browser before leaving the page with unsaved edits', async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    await page.click('#start');  // the page behind the start control is inert
    await waitFor(page, () => window.zarnTest.page.node !== null, 'the sound');
    await page.evaluate(() => { window.zarnSamePage = true; });
    await typeOver(page, 'name = "', 'name = "Mine, ');
    const prompt = new Promise((resolve) => { page.once('dialog', async (dialog) => { resolve(dialog.type()); await dialog.dismiss(); }); });
    page.reload().catch(() => {});  // held by the prompt, then stays
    assert.equal(await Promise.race([prompt, sleep(5000).then(() => 'no prompt')]), 'beforeunload');
    await sleep(300);
    assert.equal(await page.evaluate(() => window.zarnSamePage), true, 'stayed');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
