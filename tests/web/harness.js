// Shared by the browser tests: the built page served over http on 127.0.0.1,
// Debian's Chromium (over CDP) or Firefox ESR (over WebDriver BiDi) driven by
// puppeteer-core, zarn-render for the expected bytes. ZARN_BROWSER picks the
// browser: chromium (the default) or firefox.
import { execFile, spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import puppeteer from 'puppeteer-core';

const repo = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../..');
export const site = process.env.ZARN_WEB_SITE ?? path.join(repo, 'build/web/site');
export const zarnRender = process.env.ZARN_RENDER ?? path.join(repo, 'build/release/tools/zarn-render');
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const firefox = process.env.FIREFOX ?? '/usr/bin/firefox-esr';

export const browserName = process.env.ZARN_BROWSER ?? 'chromium';
if (!['chromium', 'firefox'].includes(browserName)) throw new Error(`ZARN_BROWSER=${browserName}: chromium or firefox`);
export const title = browserName === 'firefox' ? 'Firefox' : 'Chromium';

// Timing bounds (a key press to its sound, frame rates, time per tick) are
// checked in the runs under ctest's `timing` label (ZARN_TIMING_BOUNDS=1),
// apart from correctness, so a loaded machine fails those runs alone; every
// run prints the figures.
export const timingBounds = process.env.ZARN_TIMING_BOUNDS === '1';
export function assertTiming(ok, message) {
  if (timingBounds) assert.ok(ok, message);
}

// A check this browser cannot make, for node:test's `skip` (the reason shows
// in the test output), or false where it can.
export const onlyIn = (name, why) => (browserName === name ? false : `${title} cannot: ${why}`);

// The site's ES modules, imported into Node: a copy of the folder marked as
// modules (the folder itself stays as any static host would serve it).
export async function importSite(file) {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-site-'));
  fs.cpSync(site, copy, { recursive: true });
  fs.writeFileSync(path.join(copy, 'package.json'), '{"type": "module"}');
  return { site: copy, module: await import(path.join(copy, file)) };
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.txt': 'text/plain; charset=utf-8',
  '.webmanifest': 'application/manifest+json', '.png': 'image/png', '.svg': 'image/svg+xml',
};

// A plain static server, as any host would be; returns its base URL and a closer.
// The same port again is the same origin, as a host that restarts. `served`,
// when given, gets each request's URL and the bytes sent for it.
export async function serve(root = site, port = 0, served = null) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    served?.push({ url: request.url, bytes: fs.existsSync(path.join(root, name)) && !name.endsWith('/') ? fs.statSync(path.join(root, name)).size : 0 });
    const file = path.join(root, name.endsWith('/') ? `${name}index.html` : name);
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

// How long any one browser command may go unanswered: a page that stops
// answering fails its test within a minute, naming the command, rather than
// holding the suite to ctest's timeout. Real-time waits (ticks, sound) wait
// for what they need through waitFor, each with its own bound.
export const ANSWER_TIMEOUT = 60_000;  // ms

// Headless Chromium or Firefox with a fresh profile; `autoplay` lets sound
// start without a gesture. Files the page downloads go to `downloads`.
export async function launch({ autoplay = false, answerTimeout = ANSWER_TIMEOUT } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `zarn-${browserName}-`));
  const downloads = path.join(profile, 'downloads');
  fs.mkdirSync(downloads);
  let browser;
  if (browserName === 'firefox') {
    browser = await puppeteer.launch({
      browser: 'firefox', protocol: 'webDriverBiDi', executablePath: firefox, headless: true, userDataDir: profile,
      protocolTimeout: answerTimeout,
      env: { ...process.env, PULSE_SERVER: await soundServer() },
      extraPrefsFirefox: {
        // 0 allows sound at once; 1 blocks it until the page has had a gesture.
        'media.autoplay.default': autoplay ? 0 : 1,
        'media.autoplay.blocking_policy': 0,
        'browser.download.dir': downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        // Its slow-script watchdog stops a page's frame loop that a loaded
        // machine has held up for 10 s, and the page never draws again.
        'dom.max_script_run_time': 0,
      },
    });
  } else {
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    ];
    if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({
      executablePath: chromium, headless: true, args, ignoreDefaultArgs: ['--mute-audio'], protocolTimeout: answerTimeout,
    });
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  downloadFolders.set(browser, downloads);
  // A browser that does not close within the bound (its page hangs) is killed.
  const close = async () => {
    let timer;
    const closed = await Promise.race([browser.close().then(() => true, () => false),
      new Promise((resolve) => { timer = setTimeout(resolve, answerTimeout, false); })]);
    clearTimeout(timer);  // else it holds the test process for the whole bound
    if (!closed) browser.process()?.kill('SIGKILL');
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

const downloadFolders = new WeakMap();

// Clicks `selector` and returns the file named `name` that the browser saved.
export async function download(browser, page, selector, name) {
  const file = path.join(downloadFolders.get(browser), name);
  fs.rmSync(file, { force: true });
  await page.click(selector);
  // Chromium writes FILE.crdownload and renames it; Firefox makes an empty
  // FILE at once, writes FILE.part and renames that over it.
  const done = () => fs.existsSync(file) && fs.statSync(file).size > 0 && !fs.existsSync(`${file}.part`);
  for (let waited = 0; !done(); waited += 50) {
    if (waited > 60_000) throw new Error(`${name} was not downloaded`);
    await sleep(50);
  }
  return fs.readFileSync(file);
}

// Firefox plays sound only through a sound server: a private PulseAudio with
// a null sink, started once and stopped when the tests end; its socket address.
let pulse = null;
async function soundServer() {
  if (pulse) return pulse;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-pulse-'));
  const socket = path.join(dir, 'native');
  const config = path.join(dir, 'default.pa');
  fs.writeFileSync(config, [
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    'load-module module-null-sink sink_name=silent rate=44100 channels=2 format=s16le norewinds=1',
    'set-default-sink silent', ''].join('\n'));
  // As root the server would run its sink with real-time priority and a CPU
  // limit that kills it on a stall of a loaded machine: a null sink needs neither.
  const server = spawn('pulseaudio', ['-n', '-F', config, '--exit-idle-time=-1', '--daemonize=no',
    '--realtime=no', '--high-priority=no', '--disallow-exit', '--log-target=stderr'], {
    env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (chunk) => { log += chunk; });
  process.on('exit', () => { server.kill(); fs.rmSync(dir, { recursive: true, force: true }); });
  for (let waited = 0; !fs.existsSync(socket); waited += 50) {
    if (waited > 10_000 || server.exitCode !== null) throw new Error(`PulseAudio did not start:\n${log}`);
    await sleep(50);
  }
  server.unref();
  server.stderr.unref?.();
  pulse = `unix:${socket}`;
  return pulse;
}

// A page that fails the test on any page error or console error.
export async function openPage(browser, url, viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(`console error: ${message.text()}`); });
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  // The page asks nothing of any host but its own.
  const origin = new URL(url).origin;
  page.on('request', (request) => {
    const to = new URL(request.url());
    if (to.protocol.startsWith('http') && to.origin !== origin) problems.push(`request to another host: ${request.url()}`);
  });
  await setViewport(page, viewport);
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

// page.setViewport, in a browser that may lack a command it sends. Firefox
// ESR 140's WebDriver BiDi has no emulation.setScreenOrientationOverride
// (153 has): the viewport's size and scale are still set, the orientation
// only is not, and the suite says so once. Touch emulation, which needs the
// reload puppeteer skips when the call fails, is then set by reloading here.
const skippedCommands = new Set();
export async function setViewport(page, viewport) {
  const touched = (page.viewport()?.hasTouch ?? false) !== (viewport.hasTouch ?? false);
  try {
    await page.setViewport(viewport);
  } catch (error) {
    const command = 'emulation.setScreenOrientationOverride';
    if (!/unknown command/i.test(error.message) || !error.message.includes(command)) throw error;
    if (!skippedCommands.has(command)) {
      skippedCommands.add(command);
      console.log(`# ${title} ${await page.browser().version()} lacks ${command}: viewports are set without a screen orientation`);
    }
    await page.waitForFunction((w, h) => innerWidth === w && innerHeight === h, { timeout: 5000 }, viewport.width, viewport.height)
      .catch(() => assert.fail(`the viewport did not become ${viewport.width} x ${viewport.height}`));
    if (touched && page.url() !== 'about:blank') await page.reload();
  }
}

const run = promisify(execFile);

// zarn-render's output for a lever script (of a drive definition file, or the
// built-in), as a Buffer.
export async function render(script, extension, drive = null) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-render-'));
  const file = path.join(dir, `out.${extension}`);
  try {
    await run(zarnRender, [...(drive === null ? [] : ['--drive', drive]), '--lever', script, '-o', file]);
    return fs.readFileSync(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export const TICK_BYTES = 2205 * 4;

export const lever = (page) => page.$eval('#lever', (e) => Number(e.getAttribute('aria-valuenow')));
export const ticks = (page) => page.evaluate(() => window.zarnTest.infos.length);

export async function waitFor(page, predicate, what, timeout = 20_000, ...args) {
  try {
    await page.waitForFunction(predicate, { timeout, polling: 50 }, ...args);
  } catch {
    const state = await Promise.race([sleep(2000).then(() => 'the page does not answer'), page.evaluate(() => {
      const p = window.zarnTest?.page;
      return `sound ${p?.ctx?.state ?? 'not made'}, ${window.zarnTest?.infos.length} ticks, ` +
        `state "${document.getElementById('state').textContent}", problem "${document.getElementById('problem').textContent}"`;
    }).catch((error) => error.message)]);
    assert.fail(`timed out waiting for ${what} (${state})`);
  }
}

// Starts the sound with a key, as a person would, and waits for the first ticks.
export async function startDriving(page) {
  await waitFor(page, () => !document.getElementById('start').hidden, 'the start button');
  await page.keyboard.press('Enter');
  await waitFor(page, () => window.zarnTest.infos.length > 2, 'ticks');
}

// Polls in the page until `predicate` holds, across the page's own reloads.
export async function until(page, predicate, what, timeout = 20_000) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(100)) {
    try {
      if (await page.evaluate(predicate)) return;
    } catch { /* the page is between documents */ }
  }
  assert.fail(`timed out waiting for ${what}`);
}

// What the page played, with the lever timeline it reports, taken at one instant.
export async function session(page) {
  const { script, base64, infos } = await page.evaluate(() => {
    const t = window.zarnTest;
    const bytes = new Uint8Array(t.taps.length * t.taps[0].byteLength);
    t.taps.forEach((tap, i) => bytes.set(new Uint8Array(tap.buffer, tap.byteOffset, tap.byteLength), i * tap.byteLength));
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { script: t.script(), base64: btoa(text), infos: t.infos.map(({ tick, lever }) => ({ tick, lever })) };
  });
  return { script, sound: Buffer.from(base64, 'base64'), infos };
}

export function assertSameSound(actual, expected, what) {
  assert.equal(actual.length % TICK_BYTES, 0, `${what}: whole ticks`);
  if (actual.equals(expected)) return;
  const limit = Math.min(actual.length, expected.length);
  let at = 0;
  while (at < limit && actual[at] === expected[at]) at++;
  assert.fail(`${what}: ${actual.length / TICK_BYTES} ticks tapped, ${expected.length / TICK_BYTES} rendered; ` +
    `first difference in tick ${Math.floor(at / TICK_BYTES) + 1}, byte ${at % TICK_BYTES}`);
}

// The ticks the worklet reported are counted 1, 2, 3... with none skipped or doubled.
export function assertConsecutive(infos) {
  infos.forEach((info, i) => assert.equal(info.tick, i + 1, `tick report ${i}`));
}

// The tapped sound of the whole session equals zarn-render of the timeline the page reports.
export async function assertSessionSound(page) {
  const { script, sound, infos } = await session(page);
  assertConsecutive(infos);
  assertSameSound(sound, await render(script, 'raw'), `session "${script}"`);
  return { script, infos };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
