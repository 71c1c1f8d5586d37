// Shared by the browser tests: the built page served over http on 127.0.0.1,
// Debian's Chromium (over CDP) or Firefox ESR (over WebDriver BiDi) driven by
// puppeteer-core, zarn-render for the expected bytes. ZARN_BROWSER picks the
// browser: chromium (the default) or firefox.
import { execFile, spawn } from 'node:child_process';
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
};

// A plain static server, as any host would be; returns its base URL and a closer.
export async function serve(root = site) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(root, name.endsWith('/') ? `${name}index.html` : name);
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

// Headless Chromium or Firefox with a fresh profile; `autoplay` lets sound
// start without a gesture. Files the page downloads go to `downloads`.
export async function launch({ autoplay = false } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `zarn-${browserName}-`));
  const downloads = path.join(profile, 'downloads');
  fs.mkdirSync(downloads);
  let browser;
  if (browserName === 'firefox') {
    browser = await puppeteer.launch({
      browser: 'firefox', protocol: 'webDriverBiDi', executablePath: firefox, headless: true, userDataDir: profile,
      env: { ...process.env, PULSE_SERVER: await soundServer() },
      extraPrefsFirefox: {
        // 0 allows sound at once; 1 blocks it until the page has had a gesture.
        'media.autoplay.default': autoplay ? 0 : 1,
        'media.autoplay.blocking_policy': 0,
        'browser.download.dir': downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
      },
    });
  } else {
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    ];
    if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, ignoreDefaultArgs: ['--mute-audio'] });
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  downloadFolders.set(browser, downloads);
  const close = async () => {
    await browser.close();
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
    'load-module module-null-sink sink_name=silent rate=44100 channels=2',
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
  await page.setViewport(viewport);
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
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

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
