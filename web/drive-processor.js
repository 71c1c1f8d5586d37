// The AudioWorklet processor behind audio.js: one drive and its stream,
// played at the context's rate. Messages: { lever }, { speed }; it posts
// { tick, mode, speed } after each tick it hears.
import { loadCore, FORMAT_F32 } from './core.js';

class ZarnDriveProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasmModule, lever = 0 } = options.processorOptions;
    this.pending = { lever };
    this.port.onmessage = (event) => {
      Object.assign(this.pending, event.data);
      this.apply();
    };
    loadCore(wasmModule).then((core) => {
      this.drive = core.createDrive();
      this.stream = core.createStream(this.drive, sampleRate, FORMAT_F32);
      this.apply();
      this.port.postMessage({ ready: true });
    }, (error) => this.port.postMessage({ error: String(error) }));
  }

  apply() {
    if (!this.stream) return;
    if (this.pending.lever !== undefined) this.stream.setLever(this.pending.lever);
    if (this.pending.speed !== undefined) this.drive.setSpeed(this.pending.speed);
    this.pending = {};
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (!this.stream) return true;
    const before = this.stream.latency;
    const samples = this.stream.read(left.length);
    for (let i = 0; i < left.length; i++) {
      left[i] = samples[2 * i];
      if (right) right[i] = samples[2 * i + 1];
    }
    if (this.stream.latency > before) {
      const info = this.drive.info();
      this.port.postMessage({ tick: info.tick, mode: info.mode, speed: info.speed });
    }
    return true;
  }
}

registerProcessor('zarn-drive', ZarnDriveProcessor);
