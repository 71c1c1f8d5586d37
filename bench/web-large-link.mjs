#!/usr/bin/env node
// Figures of a large #drive= link in headless Chromium (or ZARN_BROWSER=firefox):
// a valid 1 MiB, 500 000-line definition (the built-in and comment lines, a
// 2.7 KB link) from opening to ready, an edit's cost in the editor (the text
// area's own edit and layout, then the page's input handler) for a letter and
// a new line, and a 1 GiB deflate bomb (a 1.4 MB link) to its refusal.
//
// usage: node bench/web-large-link.mjs   (after the web build; npm ci --prefix tests/web)
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { launch, openPage, serve, title, waitFor } from '../tests/web/harness.js';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const base = fs.readFileSync(path.join(repo, 'drives/default.toml'), 'utf8');
const big = Buffer.from(base + '#\n'.repeat(Math.floor(((1 << 20) - Buffer.byteLength(base)) / 2)));
const link = (bytes) => zlib.deflateRawSync(bytes, { level: 9 }).toString('base64url');
const server = await serve();
const browser = await launch();
for (const [what, data] of [['1 MiB, 500 000 lines', link(big)], ['1 GiB deflate bomb', link(Buffer.alloc(1 << 30))]]) {
  const start = Date.now();
  const { page } = await openPage(browser.browser, `${server.url}?test#drive=${data}`);
  await waitFor(page, () => document.getElementById('state').textContent !== 'loading…'
    || !document.getElementById('problem').hidden, 'the drive or the refusal', 120_000);
  const state = await page.$eval('#state', (e) => e.textContent);
  console.log(`${title}: ${what}: ${data.length}-byte link, "${state}" after ${Date.now() - start} ms`);
  if (what.startsWith('1 MiB')) {
    const edits = await page.evaluate(async () => {
      const text = document.getElementById('editor-text');
      const layout = () => text.getBoundingClientRect() && document.body.offsetHeight;
      const out = [];
      for (const typed of ['x', '\n', 'x', '\n']) {
        let at = performance.now();
        text.setRangeText(typed, 10, 10, 'end');
        layout();
        const edit = performance.now() - at;
        at = performance.now();
        text.dispatchEvent(new Event('input'));
        layout();
        out.push(`${typed === 'x' ? 'letter' : 'new line'} ${edit.toFixed(0)} + ${(performance.now() - at).toFixed(0)} ms`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return out;
    });
    console.log(`${title}: edits (the text area's own + the page's handler): ${edits.join(', ')}`);
  }
  await page.close();
}
await browser.close();
await server.close();
