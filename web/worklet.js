// The live drive, inside the audio rendering thread. A tick runs on demand:
// when the 128-frame render quanta have used up the current tick's 2205
// frames, the next tick runs with the lever position the page last sent, so
// the sound is whole ticks back to back, as in the desktop program, and a
// lever change is heard from the next tick boundary on.
import { loadCore, FRAMES_PER_TICK } from './core.js';

class ZarnProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, definition, leverMin, leverMax, script, tap } = options.processorOptions;
    this.lever = 0;
    this.script = script ?? null;  // Int8Array, one lever position per tick, played first
    this.tap = tap;
    this.ticks = 0;
    this.position = FRAMES_PER_TICK;  // frames of the current tick already output
    this.frames = null;
    this.drive = null;
    this.port.onmessage = (event) => {
      const lever = event.data.lever;
      if (Number.isInteger(lever) && lever >= leverMin && lever <= leverMax) this.lever = lever;
      if (this.tap && typeof event.data.bench === 'string') this.bench(event.data.bench);
    };
    loadCore(module).then((core) => {
      this.core = core;
      this.drive = definition === null ? core.createDrive() : core.createDriveFromDefinition(definition);
    }, (error) => this.port.postMessage({ type: 'error', message: String(error) }));
  }

  nextTick(startFrame) {
    if (this.script !== null && this.ticks === this.script.length) {
      this.lever = this.script[this.ticks - 1];  // the user takes over where the script ends
      this.script = null;
      this.port.postMessage({ type: 'script-end', lever: this.lever });
    }
    const scripted = this.script !== null;
    this.frames = this.drive.tick(scripted ? this.script[this.ticks] : this.lever);
    this.ticks++;
    const message = { type: 'tick', startFrame, scripted, ...this.drive.info() };
    if (this.tap) message.frames = this.frames.slice();
    this.port.postMessage(message);
    this.position = 0;
  }

  // For the tests' figure: a whole script's ticks, as the live sound runs
  // them, on a drive of their own on this thread (the live sound stalls
  // meanwhile). Worklets have no `performance`: Date's whole milliseconds
  // over some 100 ms of work.
  bench(text) {
    const script = this.core.parseScript(text);
    const levers = script.levers();
    script.destroy();
    const drive = this.core.createDrive();
    const begin = Date.now();
    for (const lever of levers) {
      drive.tick(lever);
      drive.info();
    }
    const ms = Date.now() - begin;
    drive.destroy();
    this.port.postMessage({ type: 'bench', ms, ticks: levers.length });
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (this.drive === null) return true;  // silence until the core is in
    for (let i = 0; i < left.length; i++) {
      if (this.position === FRAMES_PER_TICK) this.nextTick(currentFrame + i);
      const at = this.position * 2;
      left[i] = this.frames[at] / 32768;  // exact: every int16 is a float
      right[i] = this.frames[at + 1] / 32768;
      this.position++;
    }
    return true;
  }
}

registerProcessor('zarn', ZarnProcessor);
