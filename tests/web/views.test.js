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
