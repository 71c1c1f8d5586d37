// The npm package as a user gets it: the tarball the web build packs,
// installed into a scratch project with npm; under Node its default run has
// the golden checksum, as has one example of each pulse model and of the
// motor's sound, and its calls behave as the C library's; tsc (pinned
// here) accepts a typed example against its declarations.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { promisify } from 'node:util';
import { defaultRunSha256, goldenRuns } from './golden-runs.js';

const run = promisify(execFile);
const here = path.dirname(new URL(import.meta.url).pathname);
const tarball = process.env.ZARN_NPM_PACKAGE ?? path.join(here, '../../build/web/zarn-0.1.0.tgz');
const tsc = path.join(here, 'node_modules/.bin/tsc');

const project = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-npm-'));
test.after(() => fs.rmSync(project, { recursive: true, force: true }));

test('installs from the tarball with npm', async () => {
  fs.writeFileSync(path.join(project, 'package.json'), '{"name": "scratch", "private": true, "type": "module"}');
  await run('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], { cwd: project });
  assert.ok(fs.existsSync(path.join(project, 'node_modules/zarn/zarn.wasm')));
});

test('under Node: the golden default run, and the C library\'s calls', async () => {
  const script = `
    import crypto from 'node:crypto';
    import { createCore, FORMAT_F32, FRAMES_PER_TICK, ScriptError, ZarnError } from 'zarn';
    const core = await createCore();
    const samples = core.render('-5:60s,0:10s,6:30s');
    const out = { length: samples.length, sha256: crypto.createHash('sha256').update(samples).digest('hex') };

    // A stream at 44100 Hz in uneven blocks gives the render's samples.
    const drive = core.createDrive();
    const stream = core.createStream(drive);
    stream.setLever(-5);
    const first = [];
    for (const n of [1, 2204, 999, 3000, 206]) first.push(...stream.read(n));
    out.streamMatches = first.every((s, i) => s === samples[i]);
    out.latency = stream.latency;
    const other = core.createDrive();
    out.rate = (() => { try { core.createStream(other, 48000, FORMAT_F32); } catch (e) { return e instanceof ZarnError && e.code; } })();

    other.setSpeed(40);
    other.tick(-5);
    out.mode = other.info().mode;
    out.badSpeed = (() => { try { other.setSpeed(Number.NaN); } catch (e) { return e.code; } })();
    out.script = (() => { try { core.parseScript('-5:60s,banana'); } catch (e) { return e instanceof ScriptError && e.message; } })();
    out.definition = (() => { try { core.createDriveFromDefinition('name = 3'); } catch (e) { return e.message; } })();
    out.lever = [drive.leverMin, drive.leverMax, drive.name.length > 0];
    out.tick = FRAMES_PER_TICK;
    out.words = [drive.notchName(-5), drive.notchName(7), drive.modeName(15), drive.soundingNote(-1, 0)];
    out.canonical = core.parseScript('-5:1200t,-5:0.5s,0:200t').text;
    const recorder = core.createRecorder();
    for (const lever of [-5, -5, -5, 0]) recorder.add(lever);
    out.recorded = [recorder.ticks, recorder.text];
    console.log(JSON.stringify(out));
  `;
  fs.writeFileSync(path.join(project, 'run.mjs'), script);
  const { stdout } = await run(process.execPath, ['run.mjs'], { cwd: project });
  const out = JSON.parse(stdout);
  assert.equal(out.length, 2000 * 2205 * 2);
  assert.equal(out.sha256, defaultRunSha256);
  assert.ok(out.streamMatches);
  assert.equal(out.latency, 3 * 2205 - 6410);
  assert.equal(out.rate, -8);
  assert.equal(out.mode, 1);
  assert.equal(out.badSpeed, -6);
  assert.match(out.script, /banana/);
  assert.match(out.definition, /^definition:/);
  assert.deepEqual(out.lever, [-5, 6, true]);
  assert.deepEqual(out.words, ['P5', null, 'sync 15 pulses', 'G5']);
  assert.equal(out.canonical, '-5:60.5s,0:10s');
  assert.deepEqual(out.recorded, [4, '-5:0.15s,0:0.05s']);
});

// A carried, overmodulated triangle carrier with its braking table, random
// modulation, angle patterns, three-level legs, the motor's currents with gear and cab.
const MODEL_EXAMPLES = ['classic-wide-pulse', 'spread-carrier', 'angle-table-stages', 'three-level-unipolar-dipolar',
  'motor-current-gear-and-cab'];

test('under Node: an example of each new model, its default run, has its golden checksum', async () => {
  const runs = MODEL_EXAMPLES.map((name) => {
    const { drive, sha256 } = goldenRuns.find((run) => run.name === name);
    return { name, file: path.join(here, '../../drives', drive), sha256 };
  });
  const script = `
    import crypto from 'node:crypto';
    import fs from 'node:fs';
    import { createCore } from 'zarn';
    const core = await createCore();
    const out = {};
    for (const { name, file } of ${JSON.stringify(runs)}) {
      const drive = core.createDriveFromDefinition(fs.readFileSync(file), name);
      const hash = crypto.createHash('sha256');
      const parsed = core.parseScript(\`\${drive.leverMin}:60s,0:10s,\${drive.leverMax}:30s\`, drive);
      for (const lever of parsed.levers()) hash.update(drive.tick(lever));
      parsed.destroy();
      out[name] = hash.digest('hex');
      drive.destroy();
    }
    console.log(JSON.stringify(out));
  `;
  fs.writeFileSync(path.join(project, 'models.mjs'), script);
  const { stdout } = await run(process.execPath, ['models.mjs'], { cwd: project });
  assert.deepEqual(JSON.parse(stdout), Object.fromEntries(runs.map((r) => [r.name, r.sha256])));
});

test('hostile calls: read counts, a full heap, destroyed objects', async () => {
  const script = `
    import { createCore, FORMAT_F32, MAX_READ_FRAMES, ZarnError } from 'zarn';
    const core = await createCore();
    const code = (call) => { try { call(); return 'no error'; } catch (e) { return e instanceof ZarnError ? [e.code, e.message] : String(e); } };
    const out = {};

    // Counts that are no whole number of frames, or past the bound (2**29 + 1
    // once wrapped to an 8-byte buffer), are refused and the stream reads on.
    const reference = core.createStream(core.createDrive(), 44100, FORMAT_F32);
    reference.setLever(-5);
    const expected = Array.from(reference.read(3000));
    const drive = core.createDrive();
    const stream = core.createStream(drive, 44100, FORMAT_F32);
    stream.setLever(-5);
    const got = Array.from(stream.read(1000));
    out.counts = [-1, 1.5, Number.NaN, '128', 2 ** 29 + 1, MAX_READ_FRAMES + 1].map((n) => code(() => stream.read(n)));

    // A full heap: the larger buffer cannot be had, the one there is stays.
    const hog = [];
    for (let p; (p = core.m._malloc(8 << 20)) !== 0;) hog.push(p);
    core.m._free(hog.pop());
    out.full = code(() => stream.read(2 << 20));
    got.push(...stream.read(1000));
    for (const p of hog) core.m._free(p);
    got.push(...stream.read(1000));
    out.streamIntact = got.length === expected.length && got.every((v, i) => v === expected[i]);

    // destroy() twice frees once: two drives made after it play as fresh ones.
    const gone = core.createDrive();
    gone.destroy();
    gone.destroy();
    const a = core.createDrive(), b = core.createDrive();
    const sound = core.render('-5:20t');
    let same = true;
    for (let t = 0; t < 20; t++) {
      const left = Array.from(a.tick(-5)), right = Array.from(b.tick(-5));
      same &&= left.every((v, i) => v === sound[t * 4410 + i] && v === right[i]);
    }
    out.fresh = same && a.info().tick === 20 && b.info().tick === 20;

    // Every later call is an error naming what was destroyed.
    const under = core.createDrive();
    const over = core.createStream(under);
    under.destroy();
    const script = core.parseScript('0:1t'), recorder = core.createRecorder(), controller = core.createController(a);
    for (const o of [script, recorder, controller]) { o.destroy(); o.destroy(); }
    out.later = [
      () => gone.tick(0), () => gone.info(), () => gone.name, () => gone.setSpeed(1), () => core.createStream(gone),
      () => core.parseScript('0:1t', gone), () => core.createRecorder(gone), () => core.createController(gone),
      () => over.read(128), () => over.setLever(0), () => over.latency,
      () => script.levers(), () => recorder.add(0), () => controller.update({ x: 0, xMin: 0, xMax: 0, buttons: 0, pov: 0 }, 0),
    ].map(code);
    over.destroy();
    over.destroy();
    console.log(JSON.stringify(out));
  `;
  fs.writeFileSync(path.join(project, 'hostile.mjs'), script);
  const { stdout } = await run(process.execPath, ['hostile.mjs'], { cwd: project });
  const out = JSON.parse(stdout);
  for (const [i, result] of out.counts.entries()) {
    assert.equal(result[0], -6, `count case ${i}: ${JSON.stringify(result)}`);
    assert.match(result[1], /^Stream\.read: count must be a whole number of frames from 0 to 16777216, not /);
  }
  assert.equal(out.full[0], -3, JSON.stringify(out.full));
  assert.ok(out.streamIntact, 'the stream reads on, from where it stood, after each refused read');
  assert.ok(out.fresh, 'drives made after a double destroy play as fresh ones');
  const names = ['Drive', 'Drive', 'Drive', 'Drive', 'Drive', 'Drive', 'Drive', 'Drive', 'Drive', 'Drive', 'Drive',
    'Script', 'Recorder', 'Controller'];
  out.later.forEach((result, i) => {
    assert.equal(result[0], -1, `later call ${i}: ${JSON.stringify(result)}`);
    assert.match(result[1], new RegExp(`the (stream's )?${names[i]} was destroyed$`), `later call ${i}`);
  });
});

test('tsc --noEmit accepts a typed example', async () => {
  fs.writeFileSync(path.join(project, 'example.ts'), `
    import { createCore, FORMAT_F32, type Core, type Drive, type TickInfo } from 'zarn';
    import { createDriveNode, type DriveNode } from 'zarn/audio';

    const core: Core = await createCore();
    const samples: Int16Array = core.render('-5:60s,0:10s,6:30s');
    const drive: Drive = core.createDrive();
    drive.setSpeed(12.5);
    const frames: Int16Array = drive.tick(-5);
    const info: TickInfo = drive.info();
    const mode: string | null = drive.modeName(info.mode);
    const recorded: string = core.createRecorder().text;
    const floats: Float32Array = core.createStream(drive, 44100, FORMAT_F32).read(128);
    const ints: Int16Array = core.createStream(drive).read(128);
    export async function play(context: AudioContext): Promise<DriveNode> {
      const node = await createDriveNode(context, { lever: -5 });
      node.onTick = ({ mode }) => console.log(mode);
      node.setLever(info.lever);
      return node;
    }
    console.log(samples.length, frames.length, floats.length, ints.length, mode, recorded);
  `);
  fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      target: 'es2022', module: 'nodenext', moduleResolution: 'nodenext', strict: true, noEmit: true,
      lib: ['es2022', 'dom'], skipLibCheck: false,
    },
    files: ['example.ts'],
  }));
  // And a mistake it must refuse: a string for a lever.
  fs.writeFileSync(path.join(project, 'wrong.ts'), `
    import { createCore } from 'zarn';
    (await createCore()).createDrive().tick('full power');
  `);
  await run(tsc, ['--noEmit', '-p', project]);
  await assert.rejects(run(tsc, ['--noEmit', '--strict', '--module', 'nodenext', '--target', 'es2022',
    path.join(project, 'wrong.ts')]), (error) => /TS2345/.test(error.stdout));
});
