// The one AudioWorklet processor, for the page and the npm package alike: a
// drive and the core's stream over it, read straight into each render
// quantum at the context's rate. The stream runs a tick when its frames are
// due; just before, the tick's lever is set: a link's script's, tick by
// tick, then the player's. At 44100 Hz the stream passes the ticks' samples
// through as they are, so the sound is zarn-render's bytes.
//
// processorOptions: wasmModule (the compiled core), definition (a
// definition's bytes; null: the built-in), lever (where it starts), script (a
// link's lever script, played first; null: none), tap (every tick's frames
// with its report, for tests), sound (what is heard, { source, parts }, as
// zarn_drive_set_sound takes them; null: the definition's own).
// Messages in: { lever }, { speed }, { sound } (from the next tick on),
// { signals } (true: each tick's signals, zarn_drive_last_signals, posted
// as { type: 'signals', channels, data } after it; false: no more),
// { trace } (true: those messages also carry the tick's carrier trace,
// zarn_drive_last_carrier_trace, as `trace`), { load } (true: and for a
// drive without a motor its default load's currents,
// zarn_drive_default_load_currents, as `load`),
// { take } (the player takes the lever from the script), { stop }. Out: { type: 'ready' }, { type: 'error',
// message }, { type: 'tick', startFrame, scripted, ...the tick's info } for
// each tick run (under tap, once its frames are out, with them), and
// { type: 'script-end', lever, early, ticks }. No text is made here but an
// error's: the page records the ticks it is told of.
import { loadCore, FORMAT_F32, FRAMES_PER_TICK, SIGNAL_CHANNELS_MAX } from './core.js';

class ZarnDriveProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasmModule, definition = null, lever = 0, script = null, tap = false, sound = null } = options.processorOptions;
    this.lever = lever;
    this.speed = null;      // a speed to set before the next tick, or null
    this.sound = sound;     // what is heard, to set before the next tick, or null
    this.script = null;     // the link's script while it plays
    this.ticks = 0;         // ticks run
    this.tap = tap ? { frames: new Int16Array(FRAMES_PER_TICK * 2), filled: 0, report: null } : null;
    this.stream = null;
    this.stopped = false;
    this.signals = false;   // post each tick's signals
    this.trace = false;     // and its carrier trace with them
    this.load = false;      // and a default load's currents, the drive having no motor
    this.port.onmessage = (event) => {
      const { data } = event;
      if (Number.isInteger(data.lever)) this.lever = data.lever;  // used where it is one of the drive's
      if (data.speed !== undefined) this.speed = data.speed;
      if (data.sound) this.sound = data.sound;
      if (data.take && this.script !== null) this.endScript(true);
      if (data.stop) this.stopped = true;
      if (typeof data.signals === 'boolean') this.signals = data.signals;
      if (typeof data.trace === 'boolean') this.trace = data.trace;
      if (typeof data.load === 'boolean') this.load = data.load;
    };
    loadCore(wasmModule).then((core) => {
      this.drive = definition === null ? core.createDrive() : core.createDriveFromDefinition(definition);
      if (script !== null) this.script = core.parseScript(script, this.drive);
      this.stream = core.createStream(this.drive, sampleRate, FORMAT_F32);
      this.port.postMessage({ type: 'ready' });
    }).catch((error) => this.port.postMessage({ type: 'error', message: error.message }));
  }

  // The player takes over where the script stands: at its end, or earlier.
  endScript(early) {
    this.lever = this.ticks > 0 ? this.script.lever(this.ticks - 1) : 0;
    this.script.destroy();
    this.script = null;
    this.port.postMessage({ type: 'script-end', lever: this.lever, early, ticks: this.ticks });
  }

  // What the tick about to run takes: the script's lever, or the player's
  // where it is one of the drive's; true while the script plays.
  beforeTick() {
    if (this.script !== null && this.ticks === this.script.ticks) this.endScript(false);
    const scripted = this.script !== null;
    const lever = scripted ? this.script.lever(this.ticks) : this.lever;
    if (Number.isInteger(lever) && lever >= this.drive.leverMin && lever <= this.drive.leverMax) {
      this.stream.setLever(lever);
    }
    if (this.speed !== null) {
      this.drive.setSpeed(this.speed);
      this.speed = null;
    }
    if (this.sound !== null) {
      // A choice the drive cannot play is refused; the sound goes on as it was.
      try {
        this.drive.setSound(this.sound.source, this.sound.parts);
      } catch (error) {
        this.port.postMessage({ type: 'error', message: error.message });
      }
      this.sound = null;
    }
    return scripted;
  }

  // The next `count` frames into the outputs, ticks run as they fall due.
  render(left, right, count) {
    for (let done = 0; done < count;) {
      let ahead = this.stream.latency;  // frames left of the ticks run so far
      const ticking = ahead === 0;
      const scripted = ticking && this.beforeTick();
      if (ticking) ahead = FRAMES_PER_TICK;
      const part = Math.min(count - done, ahead);
      const samples = this.stream.read(part);
      for (let i = 0; i < part; i++) {
        left[done + i] = samples[2 * i];
        right[done + i] = samples[2 * i + 1];
      }
      if (ticking) {
        this.ticks++;
        this.report({ type: 'tick', startFrame: currentFrame + done, scripted, ...this.drive.info() });
        if (this.signals) {
          const data = this.drive.lastSignals();
          const channels = this.drive.signalChannels;
          const trace = this.trace ? this.drive.lastCarrierTrace() : null;
          const load = this.load && channels < SIGNAL_CHANNELS_MAX ? this.drive.defaultLoadCurrents() : null;
          this.port.postMessage({ type: 'signals', channels, data, trace, load },
            [data, trace, load].filter((a) => a !== null).map((a) => a.buffer));
        }
      }
      if (this.tap) this.keep(samples);
      done += part;
    }
  }

  report(message) {
    if (this.tap) this.tap.report = { ...message, sound: { source: this.drive.soundSource, parts: this.drive.soundPlaying } };
    else this.port.postMessage(message);
  }

  // Under tap: the tick's frames as int16 (exact: each float is sample / 32768), sent with its report.
  keep(samples) {
    const tap = this.tap;
    for (let i = 0; i < samples.length; i++) tap.frames[tap.filled++] = samples[i] * 32768;
    if (tap.filled < tap.frames.length) return;
    this.port.postMessage({ ...tap.report, frames: tap.frames.slice() });
    tap.filled = 0;
  }

  process(inputs, outputs) {
    if (this.stopped) return false;  // another drive plays: the node may go
    const [left, right] = outputs[0];
    if (this.stream === null) return true;  // silence until the core is in, or after it failed
    try {
      this.render(left, right, left.length);
    } catch (error) {
      this.stream = null;
      this.port.postMessage({ type: 'error', message: error.message });
    }
    return true;
  }
}

registerProcessor('zarn-drive', ZarnDriveProcessor);
