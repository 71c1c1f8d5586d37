// The WebAssembly core, through the same core.js the page uses, gives every
// golden run of the independent implementation bit for bit.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import test from 'node:test';
import { importSite } from './harness.js';

const GOLDEN = [
  ['-5:60s,0:10s,6:30s', 2000, '7eae3b1b06d8117cbd075178e22a150bcadebb7927eac554cb49a8d5edb935ad'],
  ['0:2s', 40, '19f0212a2c85ff556ebeb0e7ec8d5ac64299145a606f207ac650c4aab24bf73c'],
];

test('golden runs', async () => {
  const { site, module } = await importSite('core.js');
  const core = await module.loadCore(new WebAssembly.Module(fs.readFileSync(`${site}/zarn.wasm`)));
  for (const [script, ticks, sha256] of GOLDEN) {
    const parsed = core.parseScript(script);
    const levers = parsed.levers();
    parsed.destroy();
    assert.equal(levers.length, ticks, script);
    const drive = core.createDrive();
    const hash = crypto.createHash('sha256');
    for (const lever of levers) hash.update(drive.tick(lever));
    assert.equal(drive.info().tick, ticks, script);
    drive.destroy();
    assert.equal(hash.digest('hex'), sha256, script);
  }
});
