// The WebAssembly core, through the same core.js the page uses, gives every
// golden run of the independent implementation bit for bit, and each example
// drive's default run as the native build's golden checksum has it.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { importSite, render } from './harness.js';

const GOLDEN = [
  ['-5:60s,0:10s,6:30s', 2000, '7eae3b1b06d8117cbd075178e22a150bcadebb7927eac554cb49a8d5edb935ad'],
  ['0:2s', 40, '19f0212a2c85ff556ebeb0e7ec8d5ac64299145a606f207ac650c4aab24bf73c'],
];

// Each drive's default run: its full power for 60 s, neutral for 10 s, its full brake for 30 s.
const DRIVES = [
  ['default.toml', '7eae3b1b06d8117cbd075178e22a150bcadebb7927eac554cb49a8d5edb935ad'],
  ['whole-tone-climb.toml', '8928acd9ed7a619a8ba3d68581ef3708a597c7438cc6ae503efc3fc01b426676'],
  ['pentatonic-twelve-notch.toml', 'd6b193ffb0886581907ee6b47cf0ff4cc8c5cd8ab34535a3aaa3dee3c7647587'],
  ['short-lever-linear.toml', 'cad08cc4a86c8362e7acb7594b330567f913a0357d55685e8a209b3a5c31c722'],
  ['constant-carrier-start.toml', '325bc715e816c2f33658c721340329f05cabd3c8f564cbc5e8b21e622cda72e4'],
  ['swept-carrier.toml', '3e320327b79718255354513bf36bdd734f5e09d2449ccdbf318a95c91ff09950'],
  ['stepped-carrier-scale.toml', '9eb13a8ea2560e370775a4b69c76152e16bd7961fa0c34d78ff6323765e34933'],
  ['dithered-carrier.toml', '544e09d53f54239796dd485051ec8724052c26fdf9b52fac6f17bed519311a56'],
];

// The SHA-256 of a drive's samples through the script's ticks.
function digest(core, drive, script) {
  const parsed = core.parseScript(script, drive);
  const levers = parsed.levers();
  parsed.destroy();
  const hash = crypto.createHash('sha256');
  for (const lever of levers) hash.update(drive.tick(lever));
  return hash.digest('hex');
}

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

// A drive without a checksum here yet is held to zarn-render --drive's bytes.
test('each example drive of the site, its default run', async () => {
  const { site, module } = await importSite('core.js');
  const core = await module.loadCore(new WebAssembly.Module(fs.readFileSync(`${site}/zarn.wasm`)));
  const golden = new Map(DRIVES);
  for (const file of JSON.parse(fs.readFileSync(path.join(site, 'drives/index.json'), 'utf8'))) {
    const definition = path.join(site, 'drives', file);
    const drive = core.createDriveFromDefinition(fs.readFileSync(definition), file);
    const script = `${drive.leverMin}:60s,0:10s,${drive.leverMax}:30s`;
    const expected = golden.get(file) ?? crypto.createHash('sha256').update(await render(script, 'raw', definition)).digest('hex');
    assert.equal(digest(core, drive, script), expected, file);
    drive.destroy();
    golden.delete(file);
  }
  assert.deepEqual([...golden.keys()], [], 'every drive with a checksum is on the site');
});
