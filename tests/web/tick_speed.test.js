// The WebAssembly core's speed under Node, through the same core.js the page
// uses: a minute of full power from standstill and a brake, every mode once,
// ticked back to back. Prints the median of seven passes per tick and as
// seconds of sound per second; the bound only catches a broken build (the
// page keeps up at 1× real time, 50 ms a tick).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import { importSite } from './harness.js';

const SCRIPT = '-5:45s,6:15s';
const PASSES = 7;
const TICK_SECONDS = 0.05;

test('tick speed', async () => {
  const { site, module } = await importSite('core.js');
  const core = await module.loadCore(new WebAssembly.Module(fs.readFileSync(`${site}/zarn.wasm`)));
  const parsed = core.parseScript(SCRIPT);
  const levers = parsed.levers();
  parsed.destroy();
  const micros = [];
  for (let pass = 0; pass < PASSES; ++pass) {
    const drive = core.createDrive();
    const start = process.hrtime.bigint();
    for (const lever of levers) drive.tick(lever);
    micros.push(Number(process.hrtime.bigint() - start) / 1000 / levers.length);
    drive.destroy();
  }
  micros.sort((a, b) => a - b);
  const median = micros[PASSES >> 1];
  console.log(`tick: ${median.toFixed(1)} µs (${Math.round((TICK_SECONDS * 1e6) / median)}× real time), ` +
    `median of ${PASSES} passes of ${levers.length} ticks`);
  assert.ok(median < 5000, `${median} µs a tick`);
});
