// The WebAssembly core's speed under Node, through the same core.js the page
// uses: a minute of full power from standstill and a brake, every mode once,
// ticked back to back, by both core modules in turn. Prints each module's
// median of seven passes per tick and as seconds of sound per second, and
// the SIMD module's speed-up over the portable one; the bounds only catch a
// broken build (the page keeps up at 1× real time, 50 ms a tick) and a SIMD
// module far slower than the portable one. Since the portable kernel's ramp
// runs step and merge, the two take about the same time a tick here
// (0.88-0.95×); the SIMD kernel keeps its lead at N = 100 (1.8×).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import { importSite } from './harness.js';

const SCRIPT = '-5:45s,6:15s';
const PASSES = 7;
const TICK_SECONDS = 0.05;
const CORES = ['zarn.wasm', 'zarn-simd.wasm'];

test('tick speed', async () => {
  const { site, module } = await importSite('core.js');
  const cores = await Promise.all(
    CORES.map((file) => module.loadCore(new WebAssembly.Module(fs.readFileSync(`${site}/${file}`)))));
  const parsed = cores[0].parseScript(SCRIPT);
  const levers = parsed.levers();
  parsed.destroy();
  const micros = CORES.map(() => []);
  // The modules' passes interleaved, so that the machine's load falls on both alike.
  for (let pass = 0; pass < PASSES; ++pass) {
    cores.forEach((core, i) => {
      const drive = core.createDrive();
      const start = process.hrtime.bigint();
      for (const lever of levers) drive.tick(lever);
      micros[i].push(Number(process.hrtime.bigint() - start) / 1000 / levers.length);
      drive.destroy();
    });
  }
  const medians = micros.map((passes) => passes.sort((a, b) => a - b)[PASSES >> 1]);
  CORES.forEach((file, i) => {
    console.log(`tick, ${file}: ${medians[i].toFixed(1)} µs (${Math.round((TICK_SECONDS * 1e6) / medians[i])}× real time), ` +
      `median of ${PASSES} passes of ${levers.length} ticks`);
    assert.ok(medians[i] < 5000, `${file}: ${medians[i]} µs a tick`);
  });
  const speedUp = medians[0] / medians[1];
  console.log(`the SIMD module's tick: ${speedUp.toFixed(2)}× the portable one's speed`);
  assert.ok(speedUp > 0.75, `the SIMD module is ${speedUp.toFixed(2)}× the portable one`);
});
