// The WebAssembly core loads a definition as the native one does: the same
// refusal, word for word, for what nests too deep (the page's stack overflowed
// at 9 661 levels), numbers too small (it refused subnormals native builds
// took), values no tick could play and names with controls; the same drive
// for what loads.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { promisify } from 'node:util';
import { importSite, zarnRender } from './harness.js';

const run = promisify(execFile);
const drives = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../drives');
const builtin = fs.readFileSync(path.join(drives, 'default.toml'), 'utf8');
const dithered = fs.readFileSync(path.join(drives, 'dithered-carrier.toml'), 'utf8');

const CASES = [
  ['deep dotted key', `x${'.x'.repeat(10_000)} = 1\n`],
  ['deep headers', `[x${'.x'.repeat(10_000)}]\n`],
  ['a subnormal divisor', builtin.replace(/divisor = \S+/, 'divisor = 5e-324')],
  ['a number below 1e-300', builtin.replace(/traction = \S+/, 'traction = 2.225073858507201e-308')],
  ['a huge divisor', builtin.replace(/divisor = \S+/, 'divisor = 1e308')],
  ['a speed past the meters', builtin.replace(/resistance_speed = \S+/, 'resistance_speed = 1e21')],
  ['a bidi control in the name', builtin.replace(/^name = "[^"]*"/m, 'name = "a\u202eb"')],
  ['a C1 control in the name', builtin.replace(/^name = "[^"]*"/m, 'name = "a\u009bb"')],
  ['a dither of 1e-300, which loads', dithered.replace(/dither = \S+/, 'dither = 1e-300')],
];

test('each hostile definition: the native line, or a drive in both', async () => {
  const { site, module } = await importSite('core.js');
  const core = await module.loadCore(new WebAssembly.Module(fs.readFileSync(`${site}/zarn.wasm`)));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-definitions-'));
  try {
    for (const [what, text] of CASES) {
      const file = path.join(dir, 'hostile.toml');
      fs.writeFileSync(file, text);
      const native = await run(zarnRender, ['--drive', file, '--lever', '0:1t', '-o', '/dev/null'])
        .then(() => null, (error) => ({ code: error.code, line: error.stderr }));
      let web = null;
      try {
        core.createDriveFromDefinition(text, file).destroy();
      } catch (error) {
        web = error.message;
      }
      if (native === null) {
        assert.equal(web, null, `${what}: the native core loads it, the web core says ${web}`);
      } else {
        assert.equal(native.code, 2, `${what}: ${native.line}`);
        assert.equal(`zarn-render: ${web}\n`, native.line, what);
      }
    }
    // After all of them the core still makes drives; past its speed limit none is set.
    const drive = core.createDrive();
    assert.equal(drive.tick(-5).length, 2205 * 2);
    assert.equal(drive.speedLimit, 130);
    drive.setSpeed(130);
    assert.throws(() => drive.setSpeed(1e300), (error) => error.code === -6);
    drive.destroy();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
