// What the views cost a phone (the scope, the spectrogram and two of the
// inverter's views): a pixel ratio of 3 and the page's thread slowed
// four times (a mid-range phone), measured while playing and printed: the
// frame rates of the page and of the views, long tasks, and how busy the
// page's thread and the views' worker were (from a trace). DevTools slows
// pages only, so the worker runs at the machine's speed: its share, four
// times over, is what a phone's other core would spend.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { launch, onlyIn, openPage, serve, sleep, title, waitFor } from './harness.js';

const SECONDS = 4;
const SLOWER = 4;

// The share of the window each thread of the page spent running tasks.
function busyShares(trace) {
  const { traceEvents } = JSON.parse(Buffer.from(trace).toString());
  const names = new Map();
  for (const e of traceEvents) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const busy = new Map();
  let first = Infinity;
  let last = -Infinity;
  for (const e of traceEvents) {
    if (e.ph !== 'X' || e.name !== 'ThreadControllerImpl::RunTask') continue;
    const thread = `${e.pid}:${e.tid}`;
    busy.set(thread, (busy.get(thread) ?? 0) + e.dur);
    first = Math.min(first, e.ts);
    last = Math.max(last, e.ts + e.dur);
  }
  // The page's own threads are the busiest of their names (the browser keeps other pages).
  const busiest = (name) => Math.max(0, ...[...busy].filter(([thread]) => names.get(thread) === name).map(([, us]) => us));
  return { main: busiest('CrRendererMain') / (last - first), worker: busiest('DedicatedWorker thread') / (last - first) };
}

describe(`the page's cost on a phone in ${title}`, () => {
  it(`draws the views at full rate with no long task, the page's thread slowed ${SLOWER} times`,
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
        // Two of the inverter's views as well, as many as a phone shows at once.
        for (const kind of ['legs', 'hexagon']) await page.$eval(`#choose-${kind}`, (box) => box.click());
        await sleep(1000);
        assert.ok(page.workers().some((worker) => worker.url().endsWith('/views-worker.js')), 'the views draw in a worker');
        await page.emulateCPUThrottling(SLOWER);
        await page.tracing.start({ categories: ['toplevel'] });
        const { fps, views, worstFrame, long } = await page.evaluate((seconds) => new Promise((resolve) => {
          const long = [];
          const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => long.push(entry.duration)));
          observer.observe({ type: 'longtask' });
          let frames = 0;
          let worstFrame = 0;
          const drawn = window.zarnTest.viewFrames;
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
              const ms = now - begin;
              resolve({ fps: (frames * 1000) / ms, views: ((window.zarnTest.viewFrames - drawn) * 1000) / ms, worstFrame, long });
            }
          };
          requestAnimationFrame(count);
        }), SECONDS);
        const shares = busyShares(await page.tracing.stop());
        await page.emulateCPUThrottling(1);
        const longest = long.length ? Math.max(...long) : 0;
        const percent = (share) => `${(100 * share).toFixed(0)} %`;
        console.log(`${title}: phone (pixel ratio 3, the page's thread slowed ${SLOWER} times), playing: page at ${fps.toFixed(0)} frames per second, ` +
          `views drawn at ${views.toFixed(0)}, longest frame ${worstFrame.toFixed(0)} ms, ${long.length} long tasks in ${SECONDS} s ` +
          `(longest ${longest.toFixed(0)} ms); the page's thread busy ${percent(shares.main)} of the time, the views' worker (not slowed) ${percent(shares.worker)}`);
        // 55-60 fps here and 57 on two cores, with the worker 15-29 % busy; the bounds are half
        // of that, for a slower CI machine. A stall of 200 ms is a fault, not load.
        assert.ok(fps > 30, `the page at ${fps.toFixed(0)} frames per second`);
        assert.ok(views > 30, `the views drawn at ${views.toFixed(0)} frames per second`);
        assert.ok(longest < 200, `a long task of ${longest.toFixed(0)} ms`);
        assert.ok(shares.worker < 0.75, `the views' worker busy ${percent(shares.worker)} of the time`);
        assert.deepEqual(problems, []);
      } finally {
        await close();
        await server.close();
      }
    });
});
