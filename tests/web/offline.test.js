// The page installed and offline: its manifest and icons, its service worker
// playing the drive bit for bit with the network gone, and a new version
// taking the cache's place.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { assertSessionSound, launch, lever, openPage, serve, site, sleep, title, until, waitFor } from './harness.js';

describe(`the installable page in ${title}`, () => {
  it('names itself and its icons in a manifest', async () => {
    const server = await serve();
    const { browser, close } = await launch();
    try {
      const { page, problems } = await openPage(browser, server.url);
      const found = await page.evaluate(async () => {
        const manifest = await (await fetch(document.querySelector('link[rel=manifest]').href)).json();
        const pngs = manifest.icons.filter((icon) => icon.type === 'image/png');
        const sizes = await Promise.all(pngs.map(async (icon) => {
          const bitmap = await createImageBitmap(await (await fetch(icon.src)).blob());
          return `${bitmap.width}x${bitmap.height}`;
        }));
        return { manifest, sizes, theme: document.querySelector('meta[name=theme-color]').content };
      });
      const { manifest, sizes, theme } = found;
      assert.equal(manifest.short_name, 'ZARN');
      assert.equal(manifest.display, 'standalone');
      assert.equal(manifest.theme_color, theme, 'the manifest\'s colour is the page\'s');
      assert.deepEqual(manifest.icons.map((icon) => icon.sizes), ['192x192', '512x512', 'any']);
      assert.deepEqual(sizes, ['192x192', '512x512'], 'the PNG icons are the sizes they say');
      assert.deepEqual(problems, []);
    } finally {
      await close();
      await server.close();
    }
  });

  it('plays bit for bit with no network after the first visit, and a new version replaces the cache', async () => {
    const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-offline-'));
    fs.cpSync(site, copy, { recursive: true });
    let server = await serve(copy);
    const port = new URL(server.url).port;
    const { browser, close } = await launch();
    try {
      const { page, problems } = await openPage(browser, `${server.url}?test`);
      await until(page, () => navigator.serviceWorker.controller !== null, 'the service worker to take the page');
      const first = await page.evaluate(() => caches.keys());
      assert.equal(first.length, 1, `one cache: ${first}`);

      // Offline: the browser's network emulation, and no server to reach anyway.
      await page.setOfflineMode(true);
      await server.close();
      await page.reload({ waitUntil: 'load' });
      await waitFor(page, () => !document.getElementById('start').hidden, 'the start button, offline');
      await page.keyboard.press('Enter');
      await waitFor(page, () => window.zarnTest.infos.length > 5, 'ticks, offline');
      for (const key of ['PageUp', 'PageUp', 'ArrowDown']) {
        await page.keyboard.press(key);
        await sleep(400);
      }
      assert.equal(await lever(page), -3, 'two notches up twice, one down');
      await sleep(1000);
      const { script } = await assertSessionSound(page);
      assert.match(script, /^0:[\d.]+s,-2:[\d.]+s,-4:[\d.]+s,-3:/, script);

      // A new build: other files, so another service worker. Online again,
      // the page reloads into it, and only the new cache is left.
      fs.writeFileSync(path.join(copy, 'index.html'),
        fs.readFileSync(path.join(copy, 'index.html'), 'utf8').replace('<title>', '<title>next: '));
      const worker = path.join(copy, 'sw.js');
      fs.writeFileSync(worker, fs.readFileSync(worker, 'utf8').replace(/const CACHE = 'zarn-\w+'/, "const CACHE = 'zarn-next'"));
      server = await serve(copy, port);
      await page.setOfflineMode(false);
      await page.reload({ waitUntil: 'load' });
      await until(page, () => document.title.startsWith('next: ') && navigator.serviceWorker.controller !== null, 'the new version');
      assert.deepEqual(await page.evaluate(() => caches.keys()), ['zarn-next']);

      // Unsaved edits in the editor keep the page, its sound not started, from
      // reloading into the version after: it says so instead. Such a page is
      // one reloaded over edits, which it gives back.
      await until(page, () => !document.getElementById('start').hidden, 'the start control');
      await page.keyboard.press('Enter');
      await until(page, () => window.zarnTest.page.node !== null, 'the sound');
      await page.focus('#editor-text');
      await page.keyboard.type('# mine\n');
      const edited = await page.$eval('#editor-text', (e) => e.value);
      page.once('dialog', (dialog) => dialog.accept());
      await page.reload({ waitUntil: 'load' });
      await until(page, () => document.getElementById('editor-message').textContent !== '', 'the editor');
      await page.evaluate(() => { window.zarnSamePage = true; });
      assert.deepEqual(await page.evaluate(() => [window.zarnTest.page.started, document.getElementById('editor-text').value]),
        [false, edited], 'the edits given back, the sound not started');
      fs.writeFileSync(worker, fs.readFileSync(worker, 'utf8').replace("const CACHE = 'zarn-next'", "const CACHE = 'zarn-third'"));
      await page.evaluate(() => navigator.serviceWorker.getRegistration().then((registration) => registration.update()));
      await until(page, () => document.getElementById('note').textContent.startsWith('A new version of ZARN is ready'),
        'the new version\'s note');
      assert.deepEqual(await page.evaluate(() => [window.zarnSamePage, document.getElementById('editor-text').value]),
        [true, edited], 'the page and its edits stay');
      assert.deepEqual(problems, []);
    } finally {
      await close();
      await server.close();
      fs.rmSync(copy, { recursive: true, force: true });
    }
  });
});
