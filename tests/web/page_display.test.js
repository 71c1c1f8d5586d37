// The page's drawing and layout in headless Chromium or Firefox (ZARN_BROWSER):
// the spectrogram across time it did not draw, a header and readouts that keep
// their lines, and the readouts at standstill and in an asynchronous mode.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launch, openPage, serve, setViewport, sleep, startDriving, title } from './harness.js';

let server;
let plain;  // a browser as people have it: sound only after a gesture

before(async () => {
  server = await serve();
  plain = await launch();
});

after(async () => {
  await plain?.close();
  await server?.close();
});

describe(`the page's drawing in ${title}`, () => {
  // The views' worker, and the page's own drawing where a canvas cannot be handed to a worker.
  for (const [where, lacks] of [['a worker', null], ['the page', 'transferControlToOffscreen']]) {
    it(`leaves a gap in the spectrogram for time the page did not draw, never one spectrum copied across it (drawn by ${where})`, async () => {
      const page = await plain.browser.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(error.message));
      if (lacks) await page.evaluateOnNewDocument((name) => { delete HTMLCanvasElement.prototype[name]; }, lacks);
      await page.goto(`${server.url}?test`);
      await startDriving(page);
      await page.keyboard.press('Home');
      await sleep(2500);
      // As a hidden tab: no frames for 3 s while the sound goes on.
      await page.evaluate(() => { const end = performance.now() + 3000; while (performance.now() < end); });
      await sleep(300);
      await page.$eval('.freq-axis', (axis) => { axis.style.visibility = 'hidden'; });
      const png = await (await page.$('#spectrogram')).screenshot();
      const { width, runs } = await page.evaluate(async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
        g.drawImage(bitmap, 0, 0);
        const { data } = g.getImageData(0, 0, bitmap.width, bitmap.height);
        const pixel = (x, y) => data[(y * bitmap.width + x) * 4 + 1] * 65536 + data[(y * bitmap.width + x) * 4];
        const column = (x) => Array.from({ length: bitmap.height }, (_, y) => pixel(x, y));
        let longest = 0;
        let run = 0;
        for (let x = 1; x < bitmap.width; x++) {
          const here = column(x);
          // A blank column (nothing played 8 s ago, or a gap) is one colour; a spectrum is not.
          const same = here.join() === column(x - 1).join() && here.some((v) => v !== here[0]);
          run = same ? run + 1 : 0;
          longest = Math.max(longest, run);
        }
        return { width: bitmap.width, runs: longest };
      }, png.toString('base64'));
      assert.ok(runs < width / 16, `${runs} of ${width} columns are copies of one spectrum (over 0.5 s of the 8 s)`);
      assert.ok(await page.evaluate(() => window.zarnTest.viewFrames) > 60, 'the views drew');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it('keeps its layout: a one-line header whatever the status says, readout labels on one line on a phone', async () => {
    const { page } = await openPage(plain.browser, server.url, { width: 1366, height: 768 });
    const statuses = ['loading…', 'ready', 'running: the lever is yours', 'playing the linked drive',
      'paused: the browser has suspended the sound', 'no sound output', 'the link is broken', 'failed to load',
      'not supported in this browser'];
    const heights = await page.evaluate((texts) => texts.map((text) => {
      document.getElementById('state').textContent = text;
      return [document.querySelector('.top').getBoundingClientRect().height, document.querySelector('.tagline').getBoundingClientRect().height];
    }), statuses);
    const same = (a, b, what) => assert.ok(Math.abs(a - b) < 0.5, `${what}: ${a} px, not ${b}`);
    heights.forEach(([header, tagline], i) => {
      same(header, heights[0][0], `the header's height with "${statuses[i]}"`);
      same(tagline, heights[0][1], `the tagline on one line with "${statuses[i]}"`);
    });
    await setViewport(page, { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    await sleep(300);
    const readouts = await page.$$eval('.readouts > div', (items) => items.map((item) => ({
      label: item.querySelector('dt').textContent,
      labelHeight: item.querySelector('dt').getBoundingClientRect().height,
      top: item.querySelector('dd').getBoundingClientRect().top,
      wide: item.classList.contains('wide'),
    })));
    for (const r of readouts) same(r.labelHeight, readouts[0].labelHeight, `"${r.label}" on one line`);
    const pairs = readouts.filter((r) => !r.wide);
    for (let i = 0; i + 1 < pairs.length; i += 2) same(pairs[i].top, pairs[i + 1].top, `"${pairs[i].label}" and "${pairs[i + 1].label}" in line`);
    await page.close();
  });

  it('says it is silent at standstill at N, and what ramp, effort and modulation are', async () => {
    const { page, problems } = await openPage(plain.browser, `${server.url}?test`);
    await startDriving(page);
    await sleep(300);
    assert.equal(await page.$eval('#mode', (e) => e.textContent), 'silent');
    assert.equal(await page.$eval('#fundamental', (e) => e.textContent), '–');
    assert.equal(await page.$eval('#carrier', (e) => e.textContent), '–');
    await page.keyboard.press('Home');
    await sleep(1000);
    // The same tick's mode and carrier: half the note the step plays, 54 segments a cycle.
    const [mode, carrier] = await page.$$eval(['#mode', '#carrier'].join(','), (items) => items.map((e) => e.textContent));
    const halfNotes = { F4: '174.6', G4: '196.0', A4: '220.0', 'B♭4': '233.1', C5: '261.6', D5: '293.7', 'E♭5': '311.1', F5: '349.2', G5: '392.0' };
    assert.equal(carrier, halfNotes[mode.match(/^async (.*)$/)?.[1]], `the carrier of ${mode}`);
    const legend = await page.$eval('.legend', (e) => (e.checkVisibility() ? e.textContent.toLowerCase() : '')).catch(() => '');
    for (const word of ['ramp', 'effort', 'modulation']) assert.ok(legend.includes(word), `the legend says what ${word} is`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
