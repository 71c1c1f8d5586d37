// The npm package's zarn/audio in a browser, as a page that installed it
// uses it: createDriveNode plays a drive through the package's AudioWorklet
// processor, reports each tick and follows setLever.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { launch, openPage, serve, title, waitFor } from './harness.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const tarball = process.env.ZARN_NPM_PACKAGE ?? path.join(here, '../../build/web/zarn-0.1.0.tgz');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-audio-'));
let server;
let browser;

before(async () => {
  execFileSync('tar', ['xzf', tarball, '-C', dir]);
  const root = path.join(dir, 'package');
  fs.writeFileSync(path.join(root, 'index.html'), '<!doctype html><meta charset="utf-8"><title>zarn/audio</title><link rel="icon" href="data:,">\n');
  server = await serve(root);
  browser = await launch({ autoplay: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

it(`createDriveNode plays a drive in ${title}, each tick reported, the lever followed`, async () => {
  const { page, problems } = await openPage(browser.browser, server.url);
  await page.evaluate(async () => {
    const { createDriveNode } = await import('./audio.js');
    const context = new AudioContext({ sampleRate: 44100 });
    await context.resume();
    const node = await createDriveNode(context, { lever: -5 });
    node.connect(context.destination);
    window.ticks = [];
    node.onTick = (tick) => window.ticks.push(tick);
    window.node = node;
  });
  await waitFor(page, () => window.ticks.length >= 10, 'ten ticks at full power');
  await page.evaluate(() => window.node.setLever(0));
  const moved = await page.evaluate(() => window.ticks.length);
  await waitFor(page, (n) => window.ticks.length >= n + 4, 'four ticks after the lever moved', 20_000, moved);
  const ticks = await page.evaluate(() => window.ticks.map(({ tick, lever, speed, startFrame }) => ({ tick, lever, speed, startFrame })));
  ticks.forEach((t, i) => {
    assert.equal(t.tick, i + 1, `report ${i}`);
    // A tick later than the last: whole ticks apart, or more where the audio thread was held up.
    if (i > 0) assert.ok(t.startFrame - ticks[i - 1].startFrame >= 2205, `tick ${t.tick} starts at ${t.startFrame}`);
  });
  assert.ok(ticks.slice(0, 10).every((t) => t.lever === -5), 'full power first');
  assert.ok(ticks[9].speed > 0, 'the drive moves off');
  assert.equal(ticks.at(-1).lever, 0, 'the lever followed');
  assert.deepEqual(problems, []);
  await page.close();
});
