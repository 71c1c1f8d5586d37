// The page's drive definitions in headless Chromium or Firefox (ZARN_BROWSER):
// every example of drives/ chosen and driven sounds as zarn-render --drive
// makes it, a #drive=DATA&lever=SCRIPT link plays and downloads the same
// bytes, and a link whose drive cannot be had says so in one line.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import zlib from 'node:zlib';
import {
  TICK_BYTES, assertConsecutive, assertSameSound, download, launch, openPage, render, serve, session as harnessSession, sleep, title,
  zarnRender,
} from './harness.js';

const drives = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../../drives');

let server;
let browser;  // one that lets sound start at once, for links

before(async () => {
  assert.ok(fs.existsSync(zarnRender), `zarn-render not found at ${zarnRender} (build the release preset first)`);
  server = await serve();
  browser = await launch({ autoplay: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function waitFor(page, predicate, what, timeout = 20_000, ...args) {
  try {
    await page.waitForFunction(predicate, { timeout, polling: 50 }, ...args);
  } catch {
    assert.fail(`timed out waiting for ${what}`);
  }
}

const ready = (page) => waitFor(page, () => document.getElementById('state').textContent !== 'loading…'
  && document.getElementById('drive-select').options.length > 0, 'the page to load its drive');

// What the page played and the lever script it reports, at one instant, every tick reported once.
async function session(page) {
  const played = await harnessSession(page);
  assertConsecutive(played.infos);
  return played;
}

const base64url = (bytes) => Buffer.from(bytes).toString('base64url');

// The examples, what the page must show of each, and how it is chosen; for a
// free carrier, the first mode's name and the carrier readouts it may show
// in the first second at full power.
const EXAMPLES = [
  { file: 'whole-tone-climb.toml', by: 'select', notches: 17, top: 'P8', bottom: 'B8', unit: 'of 130' },
  { file: 'pentatonic-twelve-notch.toml', by: 'select', notches: 25, top: 'P12', bottom: 'EB', unit: 'km/h' },
  { file: 'short-lever-linear.toml', by: 'file', notches: 8, top: 'P3', bottom: 'B4', unit: 'km/h' },
  { file: 'constant-carrier-start.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130',
    carrier: ['async 1050 Hz', ['1050.0']] },  // "async {carrier}"
  { file: 'swept-carrier.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130' },
  { file: 'stepped-carrier-scale.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130',
    carrier: ['async scale', ['523.3', '587.3', '659.3']] },  // C5, D5, E5
  { file: 'dithered-carrier.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130',
    carrier: ['async dithered', ['1200.0']] },  // its nominal carrier
  // The carrier-comparison model (a braking table of its own), random modulation, angle patterns, three-level legs.
  { file: 'classic-wide-pulse.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130',
    carrier: ['async 300 Hz', ['300.0']] },
  { file: 'spread-carrier.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130' },
  { file: 'angle-table-stages.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130',
    carrier: ['async 400 Hz', ['400.0']] },
  // Three-level legs (unipolar, then dipolar).
  { file: 'three-level-unipolar-dipolar.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130',
    carrier: ['unipolar 1050 Hz', ['1050.0']] },
  // Last: back to the built-in.
  { file: 'default.toml', by: 'select', notches: 12, top: 'P5', bottom: 'B6', unit: 'of 130' },
];

describe(`drive definitions in ${title}`, () => {
  it('plays each example, chosen and driven, as zarn-render --drive makes its timeline; its link plays it again', async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    const names = await page.$$eval('#drive-select option', (options) => options.map((o) => o.textContent));
    await page.evaluate(() => { window.zarnSamePage = true; });  // gone with a reload
    for (const example of EXAMPLES) {
      const file = path.join(drives, example.file);
      const bytes = fs.readFileSync(file);
      if (example.by === 'select') {
        await page.select('#drive-select', String(names.indexOf(nameOf(bytes))));
      } else {
        await (await page.$('#drive-file')).uploadFile(file);
      }
      const what = example.file;
      await waitFor(page, (text) => document.getElementById('drive-description').textContent === text, `${what}: the drive`,
        20_000, descriptionOf(bytes));
      assert.equal(await page.evaluate(() => window.zarnSamePage), true, `${what}: no reload`);
      assert.equal(await page.$eval('#drive-select', (s) => s.selectedOptions[0].textContent), nameOf(bytes), what);
      assert.equal(await page.$eval('#drive-description', (e) => e.textContent), descriptionOf(bytes), what);
      assert.equal(await page.$eval('#speed-unit', (e) => e.textContent), example.unit, what);
      const notches = await page.$$eval('#notches li', (items) => items.map((item) => item.textContent));
      assert.deepEqual([notches.length, notches[0], notches.at(-1)], [example.notches, example.top, example.bottom], what);
      // An example is linked by its name (the site carries it), the built-in by nothing.
      const field = example.file === 'default.toml' ? '' : `#example=${example.file.replace(/\.toml$/, '')}`;
      assert.equal(new URL(page.url()).hash, field, `${what}: the address`);

      // The first drive starts the sound; the others find it as the link's
      // replay below left it: suspended, or resumed as the page came back into view.
      if (await page.evaluate(() => window.zarnTest.page.started)) await page.evaluate(() => window.zarnTest.page.ctx.resume());
      else await page.click('#start');
      await waitFor(page, () => window.zarnTest.page.node !== null && window.zarnTest.page.ctx.state === 'running',
        `${what}: the sound`);
      await page.focus('#lever');
      await page.keyboard.press('Home');  // full power, into the synchronous modes
      if (example.carrier) {
        await sleep(600);
        const [mode, carrier] = await page.$$eval('#mode,#carrier', (items) => items.map((e) => e.textContent));
        assert.equal(mode, example.carrier[0], what);
        assert.ok(example.carrier[1].includes(carrier), `${what}: the carrier reads ${carrier}`);
      }
      await sleep(example.carrier ? 1900 : 2500);
      await page.keyboard.press('End');
      await sleep(600);
      const { script, sound } = await session(page);
      assert.match(await page.$eval('#mode', (e) => e.textContent), /./, what);
      assertSameSound(sound, await render(script, 'raw', file), `${what}: session "${script}"`);

      // The page's own link, opened afresh, plays the same drive and lever;
      // the first page's sound is suspended meanwhile (its start control resumes it).
      const link = await page.evaluate(() => window.zarnTest.link());
      await page.evaluate(() => window.zarnTest.page.ctx.suspend());
      assert.equal(new URL(link).hash.replace(/#?&?lever=.*$/, ''), field, `${what}: the link's drive`);
      const replay = await openPage(browser.browser, link.replace(/\/#/, '/?test#'));
      const ticks = sound.length / TICK_BYTES;
      await waitFor(replay.page, (n) => window.zarnTest.infos.length >= n, `${what}: the link's replay`, 30_000, ticks);
      const replayed = await session(replay.page);
      assertSameSound(replayed.sound.subarray(0, sound.length), sound, `${what}: the link`);
      assert.deepEqual(replay.problems, []);
      await replay.page.close();
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('downloads a #drive=…&lever=… link as the WAV file zarn-render --drive writes', async () => {
    const file = path.join(drives, 'pentatonic-twelve-notch.toml');
    const lever = '-12:20s,0:2s,12:8s';
    const data = base64url(zlib.deflateRawSync(fs.readFileSync(file)));
    const { page, problems } = await openPage(browser.browser, `${server.url}?test#drive=${data}&lever=${lever}`);
    await waitFor(page, () => window.zarnTest.infos.length >= 40, 'the link to play');
    const { sound } = await session(page);
    assertSameSound(sound, (await render(lever, 'raw', file)).subarray(0, sound.length), 'the link');
    const wav = await download(browser.browser, page, '#download', 'zarn.wav');
    assert.ok(wav.equals(await render(lever, 'wav', file)), 'the WAV equals zarn-render\'s byte for byte');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('says in one line why a link\'s drive cannot be had, and starts nothing', async () => {
    const bad = fs.readFileSync(path.join(drives, 'short-lever-linear.toml'), 'utf8').replace('segments = 36', 'segments = 270');
    const deep = `x${'.x'.repeat(22_000)} = 1\n`;
    const cases = [
      ['not base64url', 'a+b/', "the link's drive definition is not base64url"],
      ['not raw deflate', base64url(Buffer.from('not deflate at all')), "the link's drive definition does not decompress (raw deflate)"],
      ['cut short', base64url(zlib.deflateRawSync(bad).subarray(0, 40)), "the link's drive definition does not decompress (raw deflate)"],
      ['a bad definition', base64url(zlib.deflateRawSync(bad)), await loaderLine(bad)],
      // 94 bytes of link, 22 000 levels: refused before the parser's recursion overflows the stack.
      ['nested too deep', base64url(zlib.deflateRawSync(deep, { level: 9 })), await loaderLine(deep)],
      // 64 MiB of zeros in 64 KiB: stopped a step past 1 MiB, never inflated whole.
      ['a deflate bomb', base64url(zlib.deflateRawSync(Buffer.alloc(64 << 20))), "the link's drive definition is larger than 1 MiB"],
    ];
    for (const [what, data, expected] of cases) {
      const { page, problems } = await openPage(browser.browser, `${server.url}?test#drive=${data}&lever=-3:1s`);
      await waitFor(page, () => !document.getElementById('problem').hidden, `the message for ${what}`);
      assert.equal(await page.$eval('#problem', (e) => e.textContent), `This link's drive cannot be played: ${expected}`, what);
      await sleep(600);
      assert.equal(await page.evaluate(() => window.zarnTest.page.started || window.zarnTest.page.ctx !== null), false, what);
      assert.deepEqual(problems, [], what);
      await page.close();
    }
  });

  it('puts a definition file that does not load into the editor with the loader\'s line, and keeps the drive', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-drive-'));
    const file = path.join(dir, 'mine.toml');
    fs.writeFileSync(file, 'name = "Mine"\n[lever]\npowering = 13\n');
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await ready(page);
    await page.keyboard.press('Enter');  // the sound, and the page behind the start control no more inert
    await (await page.$('#drive-file')).uploadFile(file);
    await waitFor(page, () => document.getElementById('editor-message').textContent.startsWith('Line'), 'the message');
    const [, line, column, what] = (await renderError(file)).replace(file, 'mine.toml').match(/^mine\.toml:(\d+):(\d+): (.*)$/);
    assert.equal(await page.$eval('#editor-message', (e) => e.textContent), `Line ${line}, column ${column}: ${what}`);
    assert.equal(await page.$eval('#editor-text', (e) => e.value), fs.readFileSync(file, 'utf8'));
    assert.equal(await page.$$eval('#notches li', (items) => items.length), 12, 'still the built-in');
    assert.deepEqual(problems, []);
    await page.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
});

const nameOf = (bytes) => bytes.toString().match(/^name = "(.*)"/m)[1];
const descriptionOf = (bytes) => bytes.toString().match(/^description = "(.*)"/m)[1];

// zarn-render's one line for a definition file, without its "zarn-render: " prefix.
async function renderError(file) {
  try {
    await promisify(execFile)(zarnRender, ['--drive', file, '-o', path.join(os.tmpdir(), 'never.wav')]);
  } catch (error) {
    assert.equal(error.code, 2, file);
    return error.stderr.trim().replace(/^zarn-render: /, '');
  }
  return assert.fail(`zarn-render took ${file}`);
}

// The loader's line for a definition a link carries: named "link".
async function loaderLine(text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-drive-'));
  const file = path.join(dir, 'link');
  fs.writeFileSync(file, text);
  try {
    return (await renderError(file)).replace(file, 'link');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
