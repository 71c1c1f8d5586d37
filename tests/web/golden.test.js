// Both WebAssembly core modules (the portable kernel's and the SIMD one's),
// through the same core.js the page uses, give every golden run of the
// independent implementation bit for bit, and each example drive's default
// run as the native build's golden checksum has it.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { goldenRuns, defaultRunSha256 } from './golden-runs.js';
import { importSite, render } from './harness.js';

// The runs with a lever script of their own (the built-in's, or a drive's),
// and each drive's default run (its full power for 60 s, neutral for 10 s,
// its full brake for 30 s); the built-in from its file too.
const GOLDEN = goldenRuns.filter((run) => run.script !== null);
const DRIVES = [['default.toml', defaultRunSha256],
  ...goldenRuns.filter((run) => run.drive !== null && run.script === null).map((run) => [run.drive, run.sha256])];
const drivesFolder = path.join(path.dirname(new URL(import.meta.url).pathname), '../../drives');

// The SHA-256 of a drive's samples through the script's ticks.
function digest(core, drive, script) {
  const parsed = core.parseScript(script, drive);
  const levers = parsed.levers();
  parsed.destroy();
  const hash = crypto.createHash('sha256');
  for (const lever of levers) hash.update(drive.tick(lever));
  return hash.digest('hex');
}

const CORES = ['zarn.wasm', 'zarn-simd.wasm'];

for (const file of CORES) test(`golden runs, ${file}`, async () => {
  const { site, module } = await importSite('core.js');
  const core = await module.loadCore(new WebAssembly.Module(fs.readFileSync(`${site}/${file}`)));
  for (const { drive: file, script, sha256 } of GOLDEN) {
    const drive = file === null ? core.createDrive()
      : core.createDriveFromDefinition(fs.readFileSync(path.join(drivesFolder, file)), file);
    const parsed = core.parseScript(script, drive);
    const levers = parsed.levers();
    parsed.destroy();
    const hash = crypto.createHash('sha256');
    for (const lever of levers) hash.update(drive.tick(lever));
    assert.equal(drive.info().tick, levers.length, script);
    drive.destroy();
    assert.equal(hash.digest('hex'), sha256, script);
  }
});

// A drive without a checksum here yet is held to zarn-render --drive's bytes.
for (const file of CORES) test(`each example drive of the site, its default run, ${file}`, async () => {
  const { site, module } = await importSite('core.js');
  const core = await module.loadCore(new WebAssembly.Module(fs.readFileSync(`${site}/${file}`)));
  const golden = new Map(DRIVES);
  for (const name of JSON.parse(fs.readFileSync(path.join(site, 'drives/index.json'), 'utf8'))) {
    const definition = path.join(site, 'drives', name);
    const drive = core.createDriveFromDefinition(fs.readFileSync(definition), name);
    const script = `${drive.leverMin}:60s,0:10s,${drive.leverMax}:30s`;
    const expected = golden.get(name) ?? crypto.createHash('sha256').update(await render(script, 'raw', definition)).digest('hex');
    assert.equal(digest(core, drive, script), expected, name);
    drive.destroy();
    golden.delete(name);
  }
  assert.deepEqual([...golden.keys()], [], 'every drive with a checksum is on the site');
});

// core.js's choice at load: the SIMD module where the engine validates SIMD
// (Node does), the portable one where it does not; each loads beside core.js
// and plays the first golden run.
test('the core module core.js loads for the engine', async () => {
  const { script, sha256 } = GOLDEN[0];
  const play = async ({ module }) => {
    const core = await module.loadCore(await module.compileCore());
    const drive = core.createDrive();
    const hash = digest(core, drive, script);
    drive.destroy();
    return [module.CORE_FILE, hash];
  };
  assert.deepEqual(await play(await importSite('core.js')), ['zarn-simd.wasm', sha256]);
  const validate = WebAssembly.validate;
  WebAssembly.validate = () => false;
  try {
    assert.deepEqual(await play(await importSite('core.js')), ['zarn.wasm', sha256]);
  } finally {
    WebAssembly.validate = validate;
  }
});
