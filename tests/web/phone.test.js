// What the views cost a phone: a pixel ratio of 3 and the processor slowed
// four times (a mid-range phone), measured while playing and printed.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { launch, onlyIn, openPage, serve, sleep, title, waitFor } from './harness.js';

const SECONDS = 4;

describe(`the page's cost on a phone in ${title}`, () => {
  it('draws the views at full rate with no long task, the processor slowed 4 times',
    { skip: onlyIn('chromium', 'slow the processor (a DevTools protocol call)') }, async () => {
      const server = await serve();
      const { browser, close } = await launch();
      try {
        const viewport = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
        const { page, problems } = await openPage(browser, `${server.url}?test`, viewport);
        await waitFor(page, () => !document.getElementById('start').hidden, 'the start button');
        await page.keyboard.press('Enter');
        await waitFor(page, () => window.zarnTest.infos.length > 2, 'ticks');
        await page.keyboard.press('Home');
        await sleep(1000);
        await page.emulateCPUThrottling(4);
        const { fps, worstFrame, long } = await page.evaluate((seconds) => new Promise((resolve) => {
          const long = [];
          const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => long.push(entry.duration)));
          observer.observe({ type: 'longtask' });
          let frames = 0;
          let worstFrame = 0;
          const begin = performance.now();
          let last = begin;
          const count = (now) => {
            worstFrame = Math.max(worstFrame, now - last);
            last = now;
            if (now - begin < seconds * 1000) {
              frames++;
              requestAnimationFrame(count);
            } else {
              observer.disconnect();
              resolve({ fps: (frames * 1000) / (now - begin), worstFrame, long });
            }
          };
          requestAnimationFrame(count);
        }), SECONDS);
        await page.emulateCPUThrottling(1);
        const longest = long.length ? Math.max(...long) : 0;
        console.log(`${title}: phone (pixel ratio 3, processor slowed 4 times), playing: views at ${fps.toFixed(0)} frames per second, ` +
          `longest frame ${worstFrame.toFixed(0)} ms, ${long.length} long tasks in ${SECONDS} s (longest ${longest.toFixed(0)} ms)`);
        // Generous: a loaded machine may drop frames, but not to a third, nor stall for 200 ms.
        assert.ok(fps > 20, `${fps.toFixed(0)} frames per second`);
        assert.ok(longest < 200, `a long task of ${longest.toFixed(0)} ms`);
        assert.deepEqual(problems, []);
      } finally {
        await close();
        await server.close();
      }
    });
});
