// The page's limits in headless Chromium or Firefox (ZARN_BROWSER): a strict
// Content-Security-Policy, the longest link a browser takes, the heap running
// out, and the page's weight.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import zlib from 'node:zlib';
import {
  assertSameSound, browserName, download, importSite, launch, openPage, render, serve, session, site, sleep, startDriving, TICK_BYTES,
  ticks, title, zarnRender,
} from './harness.js';

const figures = [];

let server;
let plain;  // a browser as people have it: sound only after a gesture

before(async () => {
  assert.ok(fs.existsSync(zarnRender), `zarn-render not found at ${zarnRender} (build the release preset first)`);
  server = await serve();
  plain = await launch();
});

after(async () => {
  await plain?.close();
  await server?.close();
  for (const line of figures) console.log(`${title}: ${line}`);
});

describe(`the page's limits in ${title}`, () => {
  it('runs under a strict Content-Security-Policy with no violation reported', async () => {
    const page = await plain.browser.newPage();
    await page.evaluateOnNewDocument(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    await page.goto(`${server.url}?test`);
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (e) => e.content).catch(() => '');
    assert.match(policy, /script-src 'self' 'wasm-unsafe-eval'(;|$)/);
    assert.match(policy, /worker-src 'self'/);
    assert.doesNotMatch(policy, /'unsafe-inline'|'unsafe-eval'|\*/);
    await startDriving(page);
    await page.keyboard.press('Home');
    await sleep(500);
    await download(plain.browser, page, '#download', 'zarn.wav');
    assert.deepEqual(await page.evaluate(() => window.violations), [], 'no violation while playing and rendering');
    // The policy is in force: an inline script is refused, and reported.
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true;';
      document.head.append(script);
    });
    await sleep(200);
    assert.equal(await page.evaluate(() => window.inlineRan), undefined, 'an inline script ran');
    assert.equal((await page.evaluate(() => window.violations)).length, 1);
    assert.ok(problems.every((p) => /Content.Security.Policy/.test(p)), problems.join('\n'));
    await page.close();
  });

  it('takes a link as long as the browser takes, the heap growing as it needs', async () => {
    // Chromium takes URLs up to 2 MB, Firefox up to 1 MB; the module's first 16 MB held neither.
    const steps = browserName === 'firefox' ? 174_000 : 349_000;
    const link = Array(steps).fill('-5:1t').join(',');
    const { page, problems } = await openPage(plain.browser, `${server.url}?test#lever=${link}`);
    // Polled by hand: waitForFunction's polls starve on a page holding so long a URL. A browser
    // that has seen gestures on this site may play the link at once, without the start button.
    const ready = () => page.evaluate(() => (!document.getElementById('start').hidden ? 'start' : window.zarnTest.infos.length > 0 ? 'playing' : null));
    let state;
    for (let waited = 0; (state = await ready()) === null; waited += 250) {
      assert.ok(waited < 60_000, 'timed out waiting for the start button or the replay');
      await sleep(250);
    }
    assert.equal(await page.$eval('#problem', (e) => e.hidden), true, await page.$eval('#problem', (e) => e.textContent));
    if (state === 'start') assert.equal(await page.$eval('#start-sub', (e) => e.textContent), `plays the linked drive: ${steps / 20}s from standstill`);
    if (state === 'start') await page.keyboard.press('Enter');
    for (let waited = 0; (await ticks(page)) < 20; waited += 250) {
      assert.ok(waited < 20_000, 'timed out waiting for the replay');
      await sleep(250);
    }
    const { sound } = await session(page);
    assertSameSound(sound.subarray(0, 20 * TICK_BYTES), await render('-5:20t', 'raw'), 'the long link');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('reports the heap running out as an error, never an abort, and goes on once memory is free', async () => {
    const { site: copy, module } = await importSite('core.js');
    const core = await module.loadCore(new WebAssembly.Module(fs.readFileSync(path.join(copy, 'zarn.wasm'))));
    const { m } = core;
    const held = [];
    for (const size of [1 << 24, 1 << 16, 1 << 10, 16]) {
      for (let pointer = m._malloc(size); pointer !== 0; pointer = m._malloc(size)) held.push(pointer);
    }
    assert.ok(held.length > 8, 'the heap grew past its first 16 MB');
    for (const [what, call] of [['a script', () => core.parseScript('-5:1s,0:1s')], ['a drive', () => core.createDrive()]]) {
      assert.throws(call, (error) => error instanceof module.ZarnError && error.code === -3 && error.message === 'out of memory', what);
    }
    for (const pointer of held) m._free(pointer);
    const script = core.parseScript('-5:1s,0:1s');
    const drive = core.createDrive();
    for (const l of script.levers()) drive.tick(l);
    assert.equal(drive.info().tick, 40);
    fs.rmSync(copy, { recursive: true, force: true });
  });

  it('weighs little', async () => {
    let raw = 0;
    let compressed = 0;
    // One of the two core modules: the one this engine runs, which the page and its offline copy fetch.
    const { module } = await importSite('core.js');
    const unused = module.CORE_FILE === 'zarn-simd.wasm' ? 'zarn.wasm' : 'zarn-simd.wasm';
    // The example drives in drives/ too: the page reads them all for the selector.
    for (const name of fs.readdirSync(site, { recursive: true })) {
      if (name === unused || fs.statSync(path.join(site, name)).isDirectory()) continue;
      const bytes = fs.readFileSync(path.join(site, name));
      raw += bytes.length;
      compressed += zlib.gzipSync(bytes, { level: 9 }).length;
    }
    figures.push(`page weight: ${(raw / 1024).toFixed(0)} KB, ${(compressed / 1024).toFixed(0)} KB gzip-compressed`);
    assert.ok(compressed < 300 * 1024, `${(compressed / 1024).toFixed(0)} KB compressed, the aim is under 300 KB`);
  });
});
