// The inverter's views on the page, in headless Chromium or Firefox
// (ZARN_BROWSER): chosen by the user, each a canvas named for assistive
// technology, drawn by the views' worker from each tick's signals as the
// worklet's core gives them; on a phone two at a time.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { assertTiming, launch, openPage, serve, sleep, title, waitFor } from './harness.js';

const NAMES = { legs: 'Legs', line: 'Line voltage', current: 'Phase current', hexagon: 'Voltage hexagon' };

let server;
let browser;

before(async () => {
  server = await serve();
  browser = await launch({ autoplay: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

describe(`the inverter's views, in ${title}`, () => {
  it('draws the views chosen, each tick, on canvases named for what they show', async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    for (const [kind, name] of Object.entries(NAMES)) {
      assert.equal(await page.$eval(`#view-${kind}`, (c) => c.getAttribute('aria-label')), name);
      assert.equal(await page.$eval(`#view-${kind}`, (c) => c.hidden), true, `${kind} hidden until chosen`);
    }
    await page.evaluate(() => window.zarnTest.page.started || document.getElementById('start').click());
    await waitFor(page, () => window.zarnTest.page.node !== null && window.zarnTest.infos.length > 0, 'the sound');
    for (const kind of ['legs', 'hexagon']) {
      // Below the page's sticky start control, where a user scrolls it to.
      await page.$eval(`#choose-${kind}`, (box) => box.scrollIntoView({ block: 'center' }));
      await page.click(`#choose-${kind}`);
    }
    await page.focus('#lever');
    await page.keyboard.press('Home');
    const start = await page.evaluate(() => ({ ...window.zarnTest.inverterFrames }));
    await sleep(2000);
    const end = await page.evaluate(() => ({ ...window.zarnTest.inverterFrames }));
    // 20 ticks a second, each drawn once by the frame after it: about 40 in 2 s, never more.
    for (const kind of ['legs', 'hexagon']) {
      const drawn = (end[kind] ?? 0) - (start[kind] ?? 0);
      console.log(`${kind}: ${drawn} ticks drawn in 2 s`);
      assert.ok(drawn >= 5 && drawn <= 45, `${kind}: ${drawn} ticks drawn in 2 s`);
      assertTiming(drawn >= 30, `${kind}: ${drawn} ticks drawn in 2 s, of 40`);
      assert.equal(await page.$eval(`#view-${kind}`, (c) => c.hidden), false);
    }
    assert.equal(end.line, undefined, 'a view not chosen is not drawn');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("draws a comparison drive's carrier and references behind its legs, and none behind the segments' at rest; "
    + "a default load's currents for a drive without a [motor]", async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await page.evaluate(() => window.zarnTest.page.started || document.getElementById('start').click());
    await waitFor(page, () => window.zarnTest.page.node !== null && window.zarnTest.infos.length > 0, 'the sound');
    for (const kind of ['legs', 'current']) {
      await page.$eval(`#choose-${kind}`, (box) => { box.scrollIntoView({ block: 'center' }); box.click(); });
    }
    // Pixels of each third of a view (a leg's row) in its phase's colour (the
    // references', the currents'; the legs are white, the carriers grey).
    const phaseInk = async (view = 'legs', anyPhase = false) => {
      const png = await (await page.$(`#view-${view}`)).screenshot();
      return page.evaluate(async (base64, any) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
        g.drawImage(bitmap, 0, 0);
        const { data } = g.getImageData(0, 0, bitmap.width, bitmap.height);
        const ink = [0, 0, 0];
        for (let i = 0; i < data.length; i += 4) {
          const [r, gr, b] = [data[i], data[i + 1], data[i + 2]];
          const row = Math.min(2, Math.floor((3 * Math.floor(i / 4 / bitmap.width)) / bitmap.height));
          const colour = [r > 180 && gr < 130 && b < 130, gr > 170 && r < 130 && b < 150, b > 200 && r < 140 && gr < 180];
          if (any ? colour.some(Boolean) : colour[row]) ink[row]++;
        }
        return { ink, width: bitmap.width };
      }, png.toString('base64'), anyPhase);
    };
    const drawn = () => page.evaluate(() => window.zarnTest.inverterFrames.legs ?? 0);
    const drawMore = async (frames) => {
      const from = await drawn();
      await waitFor(page, (n) => (window.zarnTest.inverterFrames.legs ?? 0) >= n, `${frames} ticks of the legs drawn`,
        10_000, from + frames);
    };
    await drawMore(3);
    const segments = await phaseInk();
    assert.deepEqual(segments.ink, [0, 0, 0], 'the built-in at rest: no reference behind its legs');
    const names = await page.$$eval('#drive-select option', (options) => options.map((o) => o.textContent));
    await page.select('#drive-select', String(names.indexOf('Classic wide pulse')));
    await waitFor(page, () => document.getElementById('drive-description').textContent.startsWith('Triangle carrier'),
      'the triangle drive', 20_000);
    await drawMore(3);
    const triangle = await phaseInk();
    // The triangle drive has no [motor]; at standstill its 50 % legs drive no current, so under
    // way on the lever: the phases' ink swings into the view's outer thirds (no flat line at 0).
    await page.focus('#lever');
    await page.keyboard.press('Home');
    await drawMore(20);
    const load = await phaseInk('current', true);
    console.log(`current view's ink by thirds: ${load.ink.join(', ')}`);
    assert.ok(load.ink[0] + load.ink[2] >= load.width / 4, `default load's currents' ink by thirds: ${load.ink}`);
    console.log(`reference pixels behind the legs U, V, W: ${triangle.ink.join(', ')}`);
    for (const [leg, ink] of triangle.ink.entries()) {
      assert.ok(ink >= triangle.width / 4, `leg ${leg}: ${ink} pixels of its reference across ${triangle.width}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps two views at a time on a phone: a third lets the first go', async () => {
    const viewport = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`, viewport);
    for (const kind of ['legs', 'line', 'hexagon']) await page.$eval(`#choose-${kind}`, (box) => box.click());
    const shown = await page.$$eval('canvas.inverter', (all) => all.filter((c) => !c.hidden).map((c) => c.id));
    assert.deepEqual(shown, ['view-line', 'view-hexagon']);
    assert.equal(await page.$eval('#choose-legs', (box) => box.checked), false);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
