// The page's control of what is heard, in headless Chromium or Firefox
// (ZARN_BROWSER): switched while driving, the sound runs on and is the C
// library's with the same switch at the same tick; the page's link carries
// the choice and plays it from standstill.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import zlib from 'node:zlib';
import {
  TICK_BYTES, assertConsecutive, assertSameSound, importSite, launch, openPage, serve, sleep, title, waitFor,
} from './harness.js';

const drives = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../../drives');
const FILE = path.join(drives, 'motor-current-gear-and-cab.toml');

let server;
let browser;
let core;

before(async () => {
  server = await serve();
  browser = await launch({ autoplay: true });
  const { site: copy, module } = await importSite('core.js');
  core = { module, instance: await module.loadCore(new WebAssembly.Module(fs.readFileSync(`${copy}/zarn.wasm`))) };
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The page's taps and each tick's lever and sound, every tick once.
async function played(page) {
  const { base64, infos } = await page.evaluate(() => {
    const t = window.zarnTest;
    const bytes = new Uint8Array(t.taps.length * t.taps[0].byteLength);
    t.taps.forEach((tap, i) => bytes.set(new Uint8Array(tap.buffer, tap.byteOffset, tap.byteLength), i * tap.byteLength));
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { base64: btoa(text), infos: t.infos.map(({ tick, lever, sound }) => ({ tick, lever, sound })) };
  });
  assertConsecutive(infos);
  return { sound: Buffer.from(base64, 'base64'), infos };
}

// The same ticks from the core under Node: each tick's lever, the sound switched where the page's was.
function replay(infos) {
  const drive = core.instance.createDriveFromDefinition(fs.readFileSync(FILE), 'drive.toml');
  const out = Buffer.alloc(infos.length * TICK_BYTES);
  infos.forEach(({ lever, sound }, i) => {
    if (sound.source !== drive.soundSource || sound.parts !== drive.soundPlaying) drive.setSound(sound.source, sound.parts);
    const frames = drive.tick(lever);
    Buffer.from(frames.buffer, frames.byteOffset, TICK_BYTES).copy(out, i * TICK_BYTES);
  });
  drive.destroy();
  return out;
}

describe(`what is heard, in ${title}`, () => {
  it('switches the source and the parts while driving, the sound the library\'s; the link carries the choice', async () => {
    const { module } = core;
    const data = zlib.deflateRawSync(fs.readFileSync(FILE)).toString('base64url');
    const { page, problems } = await openPage(browser.browser, `${server.url}?test#drive=${data}`);
    await waitFor(page, () => document.getElementById('sound-source')?.value === 'current', 'the drive\'s own source');
    assert.deepEqual(await page.$$eval('.sound-part', (parts) => parts.map((p) => p.hidden)), [false, false, false]);
    await page.evaluate(() => window.zarnTest.page.started || document.getElementById('start').click());
    await waitFor(page, () => window.zarnTest.page.node !== null && window.zarnTest.infos.length > 0, 'the sound');
    await page.focus('#lever');
    await page.keyboard.press('Home');
    await sleep(1000);
    await page.select('#sound-source', 'line');
    await sleep(700);
    await page.click('#sound-gear');  // off
    await sleep(700);
    // The currents without the motor cannot be: the motor stays on while they play.
    await page.select('#sound-source', 'current');
    await page.click('#sound-motor');
    assert.equal(await page.$eval('#sound-motor', (box) => box.checked), true);
    await sleep(700);
    const { sound, infos } = await played(page);
    const seen = [...new Set(infos.map(({ sound: s }) => `${s.source}.${s.parts}`))];
    const { SOURCE_CURRENT, SOURCE_LINE, SOUND_MOTOR, SOUND_GEAR, SOUND_CAB } = module;
    const every = SOUND_MOTOR | SOUND_GEAR | SOUND_CAB;
    assert.deepEqual(seen, [`${SOURCE_CURRENT}.${every}`, `${SOURCE_LINE}.${every}`, `${SOURCE_LINE}.${every & ~SOUND_GEAR}`,
      `${SOURCE_CURRENT}.${every & ~SOUND_GEAR}`]);
    assertSameSound(sound, replay(infos), 'the session, switched');

    // The link plays the choice now from standstill.
    const link = await page.evaluate(() => window.zarnTest.link());
    assert.match(link, /&sound=current%3Amotor%2Bcab&lever=/);
    await page.close();
    const again = await openPage(browser.browser, link.replace('#', '?test#'));
    await waitFor(again.page, () => window.zarnTest.page.link !== null
      && window.zarnTest.infos.length >= window.zarnTest.page.link.ticks, 'the link to play', 60_000);
    const linked = await played(again.page);
    const ticks = await again.page.evaluate(() => window.zarnTest.page.link.ticks);
    assert.ok(linked.infos.slice(0, ticks).every(({ sound: s }) => s.source === SOURCE_CURRENT && s.parts === (every & ~SOUND_GEAR)));
    assertSameSound(linked.sound.subarray(0, ticks * TICK_BYTES), replay(linked.infos.slice(0, ticks)), 'the link');
    assert.deepEqual([...problems, ...again.problems], []);
    await again.page.close();
  });
});
