// The suite's own bounds: a page that stops answering (its main thread held
// in a loop, as a hung page is) fails each step within the bound, naming what
// it waited for, and the browser still closes; nothing waits for ctest's timeout.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { launch, openPage, serve, sleep, title, waitFor } from './harness.js';

const BOUND = 5000;  // ms: the suites' own bound (ANSWER_TIMEOUT) is a minute
let server;
let browser;

before(async () => {
  server = await serve();
  browser = await launch({ answerTimeout: BOUND });
});

after(() => server?.close());

it(`a hung page in ${title} fails each step within the bound, saying what it waited for`, async () => {
  const { page } = await openPage(browser.browser, `${server.url}?test`);
  await waitFor(page, () => !document.getElementById('start').hidden, 'the start button');
  await page.evaluate(() => { setTimeout(() => { for (;;); }, 100); });
  await sleep(500);
  const bounded = async (step, pattern) => {
    const start = Date.now();
    await assert.rejects(step, pattern);
    const took = Date.now() - start;
    assert.ok(took < 2 * BOUND + 3000, `failed after ${took} ms`);
  };
  await bounded(waitFor(page, () => window.zarnTest.infos.length > 2, 'ticks', 1000),
    /timed out waiting for ticks \(the page does not answer\)/);
  await bounded(page.keyboard.press('Enter'), /timed out/);
  await bounded(page.evaluate(() => document.title), /timed out/);
  const start = Date.now();
  await browser.close();
  assert.ok(Date.now() - start < BOUND + 3000, `the browser took ${Date.now() - start} ms to close`);
});
