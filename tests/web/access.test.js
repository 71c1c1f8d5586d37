// The page for people who use a screen reader or the keyboard: axe-core's
// WCAG 2.1 A and AA rules, the lever as a slider, focus always visible and
// mode changes announced once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, it } from 'node:test';
import { launch, lever, openPage, serve, sleep, title, waitFor } from './harness.js';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// axe-core's violations of serious or critical impact, one line each.
async function violations(page) {
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}

let server;
let browser;
before(async () => {
  server = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe(`the accessible page in ${title}`, () => {
  it('has no serious or critical axe-core violation, waiting or playing, on a desktop and a phone', async () => {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }]) {
      const { page, problems } = await openPage(browser.browser, `${server.url}?test`, viewport);
      await waitFor(page, () => !document.getElementById('start').hidden, 'the start button');
      assert.deepEqual(await violations(page), [], `${viewport.width} px, waiting`);
      await page.keyboard.press('Enter');
      await waitFor(page, () => window.zarnTest.infos.length > 5, 'ticks');
      await page.keyboard.press('PageUp');
      await sleep(1500);
      assert.deepEqual(await violations(page), [], `${viewport.width} px, playing`);
      assert.deepEqual(problems, []);
      await page.close();
    }
  });

  it('reads the lever as a slider, shows where the focus is, and announces a mode once', async () => {
    const { page, problems } = await openPage(browser.browser, `${server.url}?test`);
    await waitFor(page, () => !document.getElementById('start').hidden, 'the start button');
    await page.keyboard.press('Enter');
    await waitFor(page, () => window.zarnTest.infos.length > 2, 'ticks');
    const slider = () => page.$eval('#lever', (e) => [e.getAttribute('role'), e.getAttribute('aria-valuenow'), e.getAttribute('aria-valuetext')]);
    const cases = [[null, '0', 'N, neutral'], ['ArrowUp', '-1', 'P1, powering'], ['Home', '-5', 'P5, powering'], ['End', '6', 'B6, braking']];
    for (const [key, value, text] of cases) {
      if (key) await page.keyboard.press(key);
      await sleep(100);
      assert.deepEqual(await slider(), ['slider', value, text], key ?? 'at first');
    }

    // Every control the Tab key reaches from the first, the drive selector, shows an outline or a ring, and has a name.
    await page.focus('#drive-select');
    const reached = [];
    for (let i = 0; i < 20; i++) {
      if (i > 0) await page.keyboard.press('Tab');
      const focus = await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return null;
        // A control drawn by its label (a file input) shows the ring on the label.
        const ring = [e, e.closest('label')].some((shown) => {
          if (!shown) return false;
          const style = getComputedStyle(shown);
          return (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
        });
        const name = e.getAttribute('aria-label') || e.labels?.[0]?.textContent || e.textContent;
        return { id: e.id || e.tagName, ring, name: name.trim() };
      });
      if (!focus || reached.some((r) => r.id === focus.id)) break;
      reached.push(focus);
    }
    const ids = reached.map((r) => r.id);
    const lever = ids.indexOf('lever');  // after the drive's controls, what is heard among them
    const choices = ['choose-legs', 'choose-line', 'choose-current', 'choose-hexagon'];  // the inverter's views
    assert.deepEqual([ids.slice(0, 2), ids.slice(lever, lever + 10)],
      [['drive-select', 'drive-file'], ['lever', ...choices, 'script', 'copy', 'share', 'download', 'volume']],
      `the Tab order: ${ids}`);
    for (const { id, ring, name } of reached) {
      assert.ok(ring, `${id}: the focus is visible`);
      assert.ok(name.length > 0, `${id}: has a name`);
    }

    // At full brake the mode stays for seconds: its live region changes only with the mode.
    await page.keyboard.press('End');
    const changes = await page.evaluate(() => new Promise((resolve) => {
      const mode = document.getElementById('mode');
      const seen = [];
      new MutationObserver(() => seen.push(mode.textContent)).observe(mode, { childList: true, characterData: true, subtree: true });
      setTimeout(() => resolve({ live: mode.getAttribute('aria-live'), seen }), 2000);
    }));
    assert.equal(changes.live, 'polite');
    assert.ok(changes.seen.every((text, i) => i === 0 || text !== changes.seen[i - 1]), `each change is a new mode: ${changes.seen}`);
    assert.ok(changes.seen.length <= 4, `${changes.seen.length} announcements in 2 s`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
