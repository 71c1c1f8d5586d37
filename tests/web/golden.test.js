// The WebAssembly core, through the same core.js the page uses, gives every
// golden run of the independent implementation bit for bit, and each example
// drive's default run as the native build's golden checksum has it.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { goldenRuns, defaultRunSha256 } from './golden-runs.js';
import { importSite, render } from './harness.js';

// The built-in's runs, and each drive's default run (its full power for 60 s,
// neutral for 10 s, its full brake for 30 s); the built-in from its file too.
const GOLDEN = goldenRuns.filter((run) => run.drive === null);
const DRIVES = [['default.toml', defaultRunSha256],
  ...goldenRuns.filter((run) => run.drive !== null).map((run) => [run.drive, run.sha256])];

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
  for (const { script, sha256 } of GOLDEN) {
    const parsed = core.parseScript(script);
    const levers = parsed.levers();
    parsed.destroy();
    const drive = core.createDrive();
    const hash = crypto.createHash('sha256');
    for (const lever of levers) hash.update(drive.tick(lever));
    assert.equal(drive.info().tick, levers.length, script);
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
