// Shared by the browser tests: the built page served over http on 127.0.0.1,
// Debian's Chromium driven by puppeteer-core, zarn-render for the expected bytes.
import { execFile } from 'node:child_process';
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

// Headless Chromium with a fresh profile; `autoplay` lets sound start without a gesture.
export async function launch({ autoplay = false } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
  ];
  if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, ignoreDefaultArgs: ['--mute-audio'] });
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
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

// zarn-render's output for a lever script, as a Buffer.
export async function render(script, extension) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-render-'));
  const file = path.join(dir, `out.${extension}`);
  try {
    await run(zarnRender, ['--lever', script, '-o', file]);
    return fs.readFileSync(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
