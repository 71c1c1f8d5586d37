// The live drive, inside the audio rendering thread. A tick runs on demand:
// when the 128-frame render quanta have used up the current tick's 2205
// frames, the next tick runs with the lever position the page last sent, so
// the sound is whole ticks back to back, as in the desktop program, and a
// lever change is heard from the next tick boundary on. A link's script plays
// first, tick by tick through the core; every tick played goes into the
// core's recorder, whose script the page shows.
import { loadCore, ERROR_RANGE, FRAMES_PER_TICK } from './core.js';

class ZarnProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, definition, leverMin, leverMax, script, tap } = options.processorOptions;
    this.lever = 0;
    this.scriptText = script;  // a link's lever script, played first, or null
    this.script = null;
    this.tap = tap;
    this.ticks = 0;
    this.position = FRAMES_PER_TICK;  // frames of the current tick already output
    this.frames = new Int16Array(FRAMES_PER_TICK * 2);  // a copy: the core's heap may grow and move
    this.drive = null;
    this.stopped = false;
    this.port.onmessage = (event) => {
      const lever = event.data.lever;
      if (Number.isInteger(lever) && lever >= leverMin && lever <= leverMax) this.lever = lever;
      if (event.data.take && this.script !== null) this.endScript(true);
      if (event.data.script && this.recorder) this.port.postMessage({ type: 'script', text: this.recorder.text });
      if (event.data.stop) this.stopped = true;
    };
    loadCore(module).then((core) => {
      const drive = definition === null ? core.createDrive() : core.createDriveFromDefinition(definition);
      if (this.scriptText !== null) this.script = core.parseScript(this.scriptText, drive);
      this.recorder = core.createRecorder(drive);
      this.drive = drive;
    }).catch((error) => this.port.postMessage({ type: 'error', message: error.message }));
  }

  // The user takes over where the script stands: at its end, or earlier.
  endScript(early) {
    this.lever = this.ticks > 0 ? this.script.lever(this.ticks - 1) : 0;
    this.script.destroy();
    this.script = null;
    this.port.postMessage({ type: 'script-end', lever: this.lever, early, ticks: this.ticks });
  }

  // Past 24 hours the recording is full: the sound goes on, the script stays as it is.
  record(lever) {
    try {
      this.recorder.add(lever);
    } catch (error) {
      if (error.code !== ERROR_RANGE) throw error;  // zarn_recorder_add: 24 hours recorded
    }
  }

  nextTick(startFrame) {
    if (this.script !== null && this.ticks === this.script.ticks) this.endScript(false);
    const scripted = this.script !== null;
    const lever = scripted ? this.script.lever(this.ticks) : this.lever;
    this.frames.set(this.drive.tick(lever));
    this.record(lever);
    this.ticks++;
    const message = { type: 'tick', startFrame, scripted, silent: this.frames.every((v) => v === 0), ...this.drive.info() };
    if (this.tap) {
      message.frames = this.frames.slice();
      message.script = this.recorder.text;
    }
    this.port.postMessage(message);
    this.position = 0;
  }

  process(inputs, outputs) {
    if (this.stopped) return false;  // another drive plays: the node may go
    const [left, right] = outputs[0];
    if (this.drive === null) return true;  // silence until the core is in, or after it failed
    for (let i = 0; i < left.length; i++) {
      if (this.position === FRAMES_PER_TICK) {
        try {
          this.nextTick(currentFrame + i);
        } catch (error) {
          this.drive = null;
          this.port.postMessage({ type: 'error', message: error.message });
          return true;
        }
      }
      const at = this.position * 2;
      left[i] = this.frames[at] / 32768;  // exact: every int16 is a float
      right[i] = this.frames[at + 1] / 32768;
      this.position++;
    }
    return true;
  }
}

registerProcessor('zarn', ZarnProcessor);
