// The page in headless Chromium or Firefox (ZARN_BROWSER), driven as a person
// would (keys, mouse, touch, a gamepad), its sound compared bit for bit with zarn-render's.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import {
  assertSameSound, assertSessionSound, assertTiming, browserName, download as save, launch, lever, openPage, render, serve,
  session, setViewport, site, sleep, startDriving, TICK_BYTES, ticks, title, waitFor, zarnRender,
} from './harness.js';

const shots = process.env.ZARN_WEB_SCREENSHOTS ?? path.join(path.dirname(site), 'screenshots');
const figures = [];

let server;
let plain;     // a browser as people have it: sound only after a gesture
let autoplay;  // one that lets sound start at once, for links

before(async () => {
  assert.ok(fs.existsSync(zarnRender), `zarn-render not found at ${zarnRender} (build the release preset first)`);
  fs.mkdirSync(shots, { recursive: true });
  server = await serve();
  plain = await launch();
  autoplay = await launch({ autoplay: true });
});

after(async () => {
  await plain?.close();
  await autoplay?.close();
  await server?.close();
  for (const line of figures) console.log(`${title}: ${line}`);
});

// Colours at points of a screenshot, read back through the browser's own PNG decoder.
async function colours(page, png, points) {
  return page.evaluate(async (base64, pts) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    return pts.map(([x, y]) => Array.from(g.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)));
  }, png.toString('base64'), points);
}

const near = (actual, expected, what) =>
  assert.ok(actual.every((c, i) => Math.abs(c - expected[i]) <= 24), `${what}: rgb(${actual}) is not near rgb(${expected})`);
const POWER = [0xff, 0xb8, 0x4d];
const BRAKE = [0x5e, 0xb8, 0xff];
const SPEED = [0x7e, 0xe0, 0xa1];
const BAR_EMPTY = [0x0b, 0x10, 0x16];

// The lever's thumb stands on the row of its notch, in the colour of its
// side; the speed meter is filled to its value; both on screen.
async function checkScreenshot(page, file, expectedLever) {
  const layout = await page.evaluate(() => {
    const box = (element) => { const r = element.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
    const active = document.querySelector('#notches li.active');
    return {
      thumb: box(document.getElementById('thumb')),
      row: box(active),
      rowText: active.textContent,
      lever: box(document.getElementById('lever')),
      meters: box(document.querySelector('.meters')),
      bar: box(document.querySelector('#speed-bar').parentElement),
      fill: document.getElementById('speed-bar').getBoundingClientRect().width,
      viewport: { w: innerWidth, h: innerHeight },
      scrollWidth: document.scrollingElement.scrollWidth,
    };
  });
  const png = await page.screenshot({ path: path.join(shots, file) });
  const { thumb, row, lever: box, meters, bar, fill, viewport } = layout;
  assert.ok(layout.scrollWidth <= viewport.w, `${file}: no sideways scrolling`);
  for (const [name, r] of [['lever', box], ['meters', meters]]) {
    assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.w <= viewport.w && r.y + r.h <= viewport.h, `${file}: the ${name} is on the first screen`);
  }
  const names = ['P5', 'P4', 'P3', 'P2', 'P1', 'N', 'B1', 'B2', 'B3', 'B4', 'B5', 'B6'];
  assert.equal(layout.rowText, names[expectedLever + 5], `${file}: the highlighted notch`);
  const thumbMid = thumb.y + thumb.h / 2;
  assert.ok(thumbMid > row.y && thumbMid < row.y + row.h, `${file}: the thumb stands on its notch's row`);
  assert.ok(fill > 4 && fill < bar.w - 4, `${file}: the speed meter is part filled`);
  const ratio = await page.evaluate(() => devicePixelRatio);
  const at = (x, y) => [x * ratio, y * ratio];
  const [thumbColour, fillColour, emptyColour] = await colours(page, png, [
    at(thumb.x + 3, thumbMid), at(bar.x + 2, bar.y + bar.h / 2), at(bar.x + bar.w - 3, bar.y + bar.h / 2)]);
  near(thumbColour, expectedLever < 0 ? POWER : BRAKE, `${file}: thumb`);
  near(fillColour, SPEED, `${file}: speed meter, filled part`);
  near(emptyColour, BAR_EMPTY, `${file}: speed meter, empty part`);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

describe(`the page in ${title}`, () => {
  it('plays, with keys, mouse and wheel moving the lever, what zarn-render makes of its timeline', async () => {
    const { page, problems } = await openPage(plain.browser, `${server.url}?test`);
    await waitFor(page, () => !document.getElementById('start').hidden, 'the start button');
    assert.equal(await page.$eval('#state', (e) => e.textContent), 'ready');
    await page.keyboard.press('ArrowUp');  // the first key only starts the sound
    await waitFor(page, () => window.zarnTest.infos.length > 5, 'ticks');
    assert.equal(await lever(page), 0);

    const rowCentre = (notch) => page.$$eval('#notches li', (items, i) => {
      const r = items[i].getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    }, notch + 5);
    const steps = [
      ['ArrowUp', -1], ['ArrowUp', -2], ['ArrowLeft', -3], ['PageUp', -5], ['PageUp', -5], ['ArrowDown', -4],
      ['ArrowRight', -3], ['End', 6], ['PageDown', 6], ['PageUp', 4], ['Home', -5],
      ['drag -5 to 2', 2], ['click -2', -2], ['wheel up', -3], ['wheel down', -2],
    ];
    for (const [action, expected] of steps) {
      if (action.startsWith('drag')) {
        const [, from, , to] = action.split(' ').map(Number);
        await page.mouse.move(...(await rowCentre(from)));
        await page.mouse.down();
        for (let n = from; n <= to; n++) await page.mouse.move(...(await rowCentre(n)), { steps: 3 });
        await page.mouse.up();
      } else if (action.startsWith('click')) {
        await page.mouse.click(...(await rowCentre(Number(action.split(' ')[1]))));
      } else if (action.startsWith('wheel')) {
        await page.mouse.move(...(await rowCentre(0)));
        await page.mouse.wheel({ deltaY: action.endsWith('up') ? -100 : 100 });
      } else {
        await page.keyboard.press(action);
      }
      await sleep(250);
      assert.equal(await lever(page), expected, action);
    }

    // Suspended by the browser, the drive waits, the start control comes
    // back, and a key goes on unchanged.
    await page.evaluate(() => window.zarnTest.page.ctx.suspend());
    await waitFor(page, () => document.getElementById('state').textContent.startsWith('paused'), 'the paused state');
    await waitFor(page, () => !document.getElementById('start').hidden, 'the start control, offered again', 2000);
    await sleep(200);  // reports posted before the suspension may still be on their way
    const pausedAt = await ticks(page);
    await sleep(500);
    assert.equal(await ticks(page), pausedAt, 'no ticks while suspended');
    await page.keyboard.press('Enter');
    await waitFor(page, () => window.zarnTest.page.ctx.state === 'running' && document.getElementById('start').hidden, 'the sound again');
    assert.equal(await lever(page), -2, 'the key that resumed did not move the lever');

    // 20 presses for the latency figure, at random times within the tick.
    await page.keyboard.press('Home');
    await sleep(2500);  // into the synchronous modes
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press(i % 2 ? 'ArrowUp' : 'ArrowDown');
      await sleep(150 + Math.random() * 200);
    }
    await sleep(300);
    // The frames the views' drawing finished, not the page's: it has a thread of its own.
    const fps = await page.evaluate(() => new Promise((resolve) => {
      const drawn = window.zarnTest.viewFrames;
      const begin = performance.now();
      setTimeout(() => resolve(((window.zarnTest.viewFrames - drawn) * 1000) / (performance.now() - begin)), 2000);
    }));
    figures.push(`views drawn at ${fps.toFixed(0)} frames per second while playing (headless, software rendering)`);
    // Generous bounds on the figures, so only a real fault breaks them: a
    // loaded machine drops frames, but not below a third of 60.
    assertTiming(fps > 20, `the views at ${fps.toFixed(0)} frames per second`);
    await checkScreenshot(page, 'desktop.png', -5);
    const { script } = await assertSessionSound(page);
    assert.match(await page.$eval('#script', (e) => e.value), /^0:[\d.]+s,-1:/);
    assert.ok(script.includes(',6:') && script.includes(',2:'), script);

    const latencies = (await page.evaluate(() => window.zarnTest.latencies)).map((s) => s * 1000);
    assert.ok(latencies.length >= 20, `${latencies.length} lever moves heard`);
    const presses = latencies.slice(-20);
    // Firefox's first answer to outputLatency is a blocking call to the sound
    // server that can deadlock the page against its own sound (web/reports.js).
    const onTop = browserName === 'firefox' ? 'output latency not asked: Firefox\'s answer can hang the page'
      : `the browser reports ${(await page.evaluate(() => window.zarnTest.page.ctx.outputLatency * 1000)).toFixed(1)} ms output latency on top`;
    figures.push(`key press to first changed sample at the audio clock, 20 presses: median ${median(presses).toFixed(1)} ms, ` +
      `worst ${Math.max(...presses).toFixed(1)} ms (${onTop})`);
    // A move is heard at the next tick boundary, 0-50 ms later: a median of
    // 250 ms or a worst of a second means ticks queued up or moves lost on the way.
    assertTiming(median(presses) < 250 && Math.max(...presses) < 1000, `key press to sound: ${presses.map((ms) => ms.toFixed(0))} ms`);
    // The default run's ticks, as the worklet runs them, on a drive of their own on the page's thread.
    const bench = await page.evaluate(async () => {
      const { loadCore } = await import('./core.js');
      const core = await loadCore(window.zarnTest.page.wasm);
      const script = core.parseScript('-5:60s,0:10s,6:30s');
      const levers = script.levers();
      script.destroy();
      const drive = core.createDrive();
      const begin = performance.now();
      for (const l of levers) {
        drive.tick(l);
        drive.info();
      }
      const ms = performance.now() - begin;
      drive.destroy();
      return { ms, ticks: levers.length };
    });
    figures.push(`time per tick, WebAssembly synthesis included: mean ${((bench.ms * 1000) / bench.ticks).toFixed(1)} µs ` +
      `over the ${bench.ticks} ticks of the default run (the page's thread)`);
    assertTiming(bench.ms / bench.ticks < 5, `${bench.ms / bench.ticks} ms a tick: a tenth of its 50 ms`);

    // The session's own WAV download.
    const wav = await download(plain.browser, page);
    const used = await page.evaluate(() => window.zarnTest.wav.script);
    assert.ok(wav.equals(await render(used, 'wav')), 'the session WAV equals zarn-render\'s');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('follows a gamepad as the desktop program does: the first axis in 12 zones, D-pad and shoulders one notch, A neutral', async () => {
    const page = await plain.browser.newPage();
    await page.evaluateOnNewDocument(() => {
      const pad = {
        id: 'simulated pad', index: 0, connected: true, mapping: 'standard', timestamp: 0,
        axes: [0, 0, 0, 0], buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
      };
      window.simulatedPad = pad;
      Object.defineProperty(navigator, 'getGamepads', { value: () => [pad, null, null, null] });
    });
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    await page.goto(`${server.url}?test`);
    await waitFor(page, () => !document.getElementById('start').hidden, 'the start button');
    await page.keyboard.press('Enter');
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'ticks');
    const moves = [
      ['axis', -1, -5], ['axis', 1, 6], ['axis', -0.05, 0], ['axis', 0.03, 0], ['axis', 0.05, 1],
      ['button', 13, 2], ['button', 5, 3], ['button', 4, 2], ['button', 12, 1], ['button', 0, 0],
      ['key', 'ArrowUp', -1], ['axis', 0.06, -1], ['axis', -0.6, -3],
    ];
    for (const [kind, what, expected] of moves) {
      if (kind === 'axis') {
        await page.evaluate((value) => { window.simulatedPad.axes[0] = value; }, what);
      } else if (kind === 'button') {
        await page.evaluate((i) => { window.simulatedPad.buttons[i] = { pressed: true, touched: true, value: 1 }; }, what);
        await sleep(100);
        await page.evaluate((i) => { window.simulatedPad.buttons[i] = { pressed: false, touched: false, value: 0 }; }, what);
      } else {
        await page.keyboard.press(what);
      }
      await sleep(200);
      assert.equal(await lever(page), expected, `${kind} ${what}`);
    }
    const { script } = await assertSessionSound(page);
    assert.ok(script.includes(',-5:') && script.includes(',6:') && script.includes(',-3:'), script);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('replays a #lever= link from standstill, the lever moving by itself, then hands the lever over', async () => {
    const link = '-5:4s,0:1s,6:2.5s';  // 150 ticks
    const { page, problems } = await openPage(autoplay.browser, `${server.url}?test#lever=${encodeURIComponent(link)}`);
    await waitFor(page, () => window.zarnTest.infos.length > 0, 'the replay to start without a gesture');
    const seen = new Set();
    await page.keyboard.press('ArrowDown');  // ignored: the link drives
    await waitFor(page, () => !document.getElementById('replay').hidden, 'the replay banner', 2000);
    while ((await ticks(page)) < 150) {
      seen.add(await lever(page));
      await sleep(100);
    }
    assert.ok(seen.has(-5) && seen.has(0) && seen.has(6), `the lever showed ${[...seen]}`);
    await waitFor(page, () => !window.zarnTest.page.replaying, 'the end of the link');
    assert.equal(await lever(page), 6);
    assert.equal(await page.$eval('#note', (e) => e.textContent), 'The linked drive has ended; the lever is yours.');
    await page.keyboard.press('PageUp');
    await sleep(400);
    assert.equal(await lever(page), 4);
    const { script } = await assertSessionSound(page);
    assert.ok(script.startsWith('-5:4s,0:1s,6:'), script);
    const { sound } = await session(page);
    assertSameSound(sound.subarray(0, 150 * TICK_BYTES), await render(link, 'raw'), 'the link');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('waits for a click or key before playing a link where the browser wants a gesture', async () => {
    // A browser of its own: one that has seen clicks on this site may let it start at once.
    const fresh = await launch();
    const { page, problems } = await openPage(fresh.browser, `${server.url}?test#lever=-5:1s,0:1s`);
    // Nothing evaluated in the page meanwhile: puppeteer's evaluations count as user gestures.
    await sleep(1500);
    assert.equal(await page.$eval('#start', (e) => e.hidden), false, 'the start button');
    assert.equal(await page.$eval('#start-sub', (e) => e.textContent), 'plays the linked drive: 2s from standstill');
    await sleep(500);
    assert.equal(await ticks(page), 0, 'nothing plays before the gesture');
    await page.keyboard.press('KeyX');
    await waitFor(page, () => window.zarnTest.infos.length >= 40, 'the replay');
    const { sound } = await session(page);
    assertSameSound(sound.subarray(0, 40 * TICK_BYTES), await render('-5:1s,0:1s', 'raw'), 'the link');
    assert.deepEqual(problems, []);
    await fresh.close();
  });

  it('downloads a link\'s drive as the WAV file zarn-render writes', async () => {
    const link = '-5:60s,0:10s,6:30s';  // zarn-render's default run, 100 s
    const { page, problems } = await openPage(autoplay.browser, `${server.url}?test#lever=${link}`);
    await waitFor(page, () => window.zarnTest.infos.length > 0, 'the replay');
    assert.equal(await page.$eval('#script', (e) => e.value), link);
    const wav = await download(autoplay.browser, page);
    assert.equal(await page.evaluate(() => window.zarnTest.wav.script), link);
    assert.ok(wav.equals(await render(link, 'wav')), 'the WAV equals zarn-render\'s byte for byte');
    const seconds = await page.evaluate(() => window.zarnTest.wav.seconds);
    figures.push(`WAV download of the 100 s default run (${(wav.length / 1e6).toFixed(2)} MB): ${seconds.toFixed(2)} s from the click to the file`);
    assertTiming(seconds < 10, `the WAV file took ${seconds.toFixed(2)} s`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the renderer\'s own message for a malformed link and starts nothing', async () => {
    const cases = [['-5:60x'], ['-5:60s,,6:1s'], ['7:1s'], ['-5:0.03s'], ['%E2%82', "the link's lever script has a broken %-escape"],
      ['5:1t%00,6:1t', 'a lever script holds no NUL character']];
    for (const [fragment, own] of cases) {
      const expected = own ?? (await renderError(decodeURIComponent(fragment)));
      const { page, problems } = await openPage(autoplay.browser, `${server.url}?test#lever=${fragment}`);
      await waitFor(page, () => !document.getElementById('problem').hidden, `the message for ${fragment}`);
      assert.equal(await page.$eval('#problem', (e) => e.textContent), `This link's drive cannot be played: ${expected}`);
      await sleep(600);
      assert.equal(await page.evaluate(() => window.zarnTest.page.started || window.zarnTest.page.ctx !== null), false, fragment);
      if (fragment === cases[0][0]) {  // driving yourself instead puts the message away
        await page.keyboard.press('Enter');
        await waitFor(page, () => window.zarnTest.infos.length > 2, 'ticks');
        assert.equal(await page.$eval('#problem', (e) => e.hidden), true, 'the link\'s message once driving');
      }
      assert.deepEqual(problems, []);
      await page.close();
    }
  });

  it('says plainly what a browser without AudioWorklet or WebAssembly lacks', async () => {
    const cases = [
      ['AudioWorkletNode', 'This browser cannot play ZARN: it has no AudioWorklet.'],
      ['WebAssembly', 'This browser cannot play ZARN: it has no WebAssembly.'],
    ];
    for (const [global, message] of cases) {
      const page = await plain.browser.newPage();
      await page.evaluateOnNewDocument((name) => { delete window[name]; }, global);
      await page.goto(server.url);
      await waitFor(page, () => !document.getElementById('problem').hidden, `the message without ${global}`);
      assert.equal(await page.$eval('#problem', (e) => e.textContent), message);
      await page.close();
    }
  });

  it('fits a phone, portrait and landscape, driven by touch', async () => {
    const page = await plain.browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    await setViewport(page, { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    await page.goto(`${server.url}?test`);
    await waitFor(page, () => !document.getElementById('start').hidden, 'the start button');
    await page.touchscreen.tap(195, 420);
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'ticks');
    const p2 = await page.$$eval('#notches li', (items) => { const r = items[3].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
    await page.touchscreen.tap(...p2);
    await sleep(200);
    assert.equal(await lever(page), -2, 'a tap on P2');
    await sleep(3000);
    await checkScreenshot(page, 'phone-portrait.png', -2);
    const rows = await page.$$eval('#notches li', (items) => items.map((e) => e.getBoundingClientRect().height));
    assert.ok(rows.every((h) => h >= 44), `notch rows ${Math.min(...rows)} px tall in portrait, under 44`);
    await setViewport(page, { width: 844, height: 390, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    await sleep(500);
    await checkScreenshot(page, 'phone-landscape.png', -2);
    // Rows too short for a finger: large steps, on the first screen.
    for (const [id, expected] of [['#power-step', -3], ['#brake-step', -2], ['#brake-step', -1]]) {
      const r = await page.$eval(id, (e) => { const b = e.getBoundingClientRect(); return { x: b.x, y: b.y, w: b.width, h: b.height }; }).catch(() => ({ w: 0, h: 0, y: 0 }));
      assert.ok(r.w >= 44 && r.h >= 44 && r.y >= 0 && r.y + r.h <= 390, `${id}: ${r.w}x${r.h} px at ${r.y}`);
      await page.touchscreen.tap(r.x + r.w / 2, r.y + r.h / 2);
      await sleep(200);
      assert.equal(await lever(page), expected, `a tap on ${id}`);
    }
    await assertSessionSound(page);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('gives the sound back after the browser suspends it, and says so when there is no output to be had', async () => {
    const { page, problems } = await openPage(plain.browser, `${server.url}?test`);
    await startDriving(page);
    await page.evaluate(() => window.zarnTest.page.ctx.suspend());
    await waitFor(page, () => !document.getElementById('start').hidden, 'the start control, offered again', 2000);
    // A context that will not resume: a browser with no sound output.
    await page.evaluate(() => { const { ctx } = window.zarnTest.page; ctx.resume = () => Promise.resolve(); });
    await page.click('#start');
    await waitFor(page, () => document.getElementById('state').textContent === 'no sound output', 'the no-output state', 8000);
    assert.equal(await page.$eval('#start', (e) => e.hidden), false);
    assert.match(await page.$eval('#start-sub', (e) => e.textContent), /^No sound output is available: .*try again$/);
    await page.evaluate(() => { delete window.zarnTest.page.ctx.resume; });
    const before = await ticks(page);
    await page.keyboard.press('Enter');
    await waitFor(page, (n) => window.zarnTest.infos.length > n + 5 && document.getElementById('start').hidden, 'the sound again', 5000, before);
    assert.equal(await page.$eval('#state', (e) => e.textContent), 'running: the lever is yours');
    await assertSessionSound(page);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('gives the keys back to the lever after the volume is set with the pointer; reached by Tab, the volume keeps them', async () => {
    const { page, problems } = await openPage(plain.browser, `${server.url}?test`);
    await startDriving(page);
    const box = await page.$eval('#volume', (e) => {
      e.scrollIntoView({ block: 'center' });
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    await page.mouse.click(box.x + box.w * 0.3, box.y + box.h / 2);
    const set = await page.$eval('#volume', (e) => Number(e.value));
    assert.ok(set > 0.1 && set < 0.5, `the click set the volume to ${set}`);
    await page.keyboard.press('Home');
    await sleep(250);
    assert.equal(await lever(page), -5, 'Home after the volume: full power');
    assert.equal(await page.$eval('#volume', (e) => Number(e.value)), set, 'the volume stays');
    await page.focus('#volume');
    await page.keyboard.press('ArrowLeft');
    await sleep(250);
    assert.ok((await page.$eval('#volume', (e) => Number(e.value))) < set, 'an arrow key turns a focused volume down');
    assert.equal(await lever(page), -5);
    await assertSessionSound(page);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('copies and shows the link to the drive, the session going on', async () => {
    const { page, problems } = await openPage(plain.browser, `${server.url}?test`);
    // Firefox reads back without asking what a page of the same site wrote.
    if (browserName === 'chromium') await plain.browser.defaultBrowserContext().overridePermissions(server.url, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await startDriving(page);
    await page.keyboard.press('PageUp');
    await page.$eval('#volume', (e) => { e.value = '0.5'; e.dispatchEvent(new Event('input')); });
    await sleep(600);
    await page.evaluate(() => { window.sameSession = true; });
    const before = await ticks(page);
    await page.click('#share');
    await sleep(500);
    assert.equal(await page.evaluate(() => window.sameSession), true, 'no reload');
    assert.ok((await ticks(page)) > before, 'the sound goes on');
    assert.equal(await page.$eval('#volume', (e) => e.value), '0.5');
    const shown = await page.$eval('#link', (e) => (e.hidden ? null : e.value));
    assert.match(shown ?? '', new RegExp(`^${server.url.replace(/[.]/g, '\\.')}#lever=0:[\\d.]+s,-2:[\\d.]+s$`));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
    assert.equal(await page.$eval('#note', (e) => e.textContent), 'The link to this drive is on the clipboard.');
    // The link shown plays what was driven up to the click.
    const { page: replay, problems: replayProblems } = await openPage(autoplay.browser, shown.replace('#', '?test#'));
    const script = decodeURIComponent(shown.split('#lever=')[1]);
    const linkTicks = (await render(script, 'raw')).length / TICK_BYTES;
    await waitFor(replay, (n) => window.zarnTest.infos.length >= n, 'the replay of the shown link', 20_000, linkTicks);
    const { sound } = await session(replay);
    assertSameSound(sound.subarray(0, linkTicks * TICK_BYTES), await render(script, 'raw'), 'the shown link');
    assert.deepEqual([...problems, ...replayProblems], []);
    await replay.close();
    await page.close();
  });

  it('shows a replay as one: progress, time left, the lever marked as moving by itself, and "Take the lever"', async () => {
    const link = '-5:30s';
    const { page, problems } = await openPage(autoplay.browser, `${server.url}?test#lever=${link}`);
    await waitFor(page, () => window.zarnTest.infos.length > 40, 'the replay');
    assert.equal(await page.$eval('#replay', (e) => e.hidden), false, 'the replay banner');
    assert.match(await page.$eval('#replay-time', (e) => e.textContent), /^\d+\.\d s of 30\.0 s, \d+\.\d s left$/);
    const progress = await page.$eval('#replay-progress', (e) => e.value);
    assert.ok(progress > 0 && progress < 0.5, `progress ${progress}`);
    assert.equal(await page.$eval('#lever', (e) => e.classList.contains('auto')), true, 'the lever marked');
    await page.click('#take');
    await waitFor(page, () => !window.zarnTest.page.replaying, 'the lever handed over', 2000);
    assert.match(await page.$eval('#note', (e) => e.textContent), /^You took the lever at \d+\.\d s of the linked drive\.$/);
    assert.equal(await page.$eval('#replay', (e) => e.hidden), true);
    assert.equal(await page.$eval('#lever', (e) => e.classList.contains('auto')), false);
    assert.equal(await lever(page), -5);
    await page.keyboard.press('PageDown');
    await sleep(500);
    assert.equal(await lever(page), -3);
    const { script } = await assertSessionSound(page);
    const [first] = script.split(',');
    assert.match(script, /^-5:[\d.]+s,-3:[\d.]+s$/);
    assert.ok(Number(first.slice(3, -1)) < 10, `the link left early: ${script}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// Clicks "Download WAV" and returns the file the browser saved.
const download = (browser, page) => save(browser, page, '#download', 'zarn.wav');

// zarn-render's one-line message for a bad script, without its "zarn-render: --lever: " prefix.
async function renderError(script) {
  try {
    await promisify(execFile)(zarnRender, ['--lever', script, '-o', path.join(os.tmpdir(), 'never.wav')]);
  } catch (error) {
    assert.equal(error.code, 2, script);
    return error.stderr.trim().replace(/^zarn-render: --lever: /, '');
  }
  return assert.fail(`zarn-render took "${script}"`);
}
