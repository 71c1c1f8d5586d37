// Renders a lever script to a WAV file off the page's thread, with the same
// core as the live sound: the bytes of zarn-render --lever SCRIPT -o file.wav.
import { loadCore, FRAMES_PER_TICK, SAMPLE_RATE } from './core.js';
import { wavHeader } from './wav.js';

const PROGRESS_TICKS = 200;  // 10 s of sound between progress reports
const CHUNK_TICKS = 1200;    // one minute of sound per Blob part
const TICK_BYTES = FRAMES_PER_TICK * 4;

onmessage = async (event) => {
  const { module, definition, script, sound } = event.data;
  try {
    const core = await loadCore(module);
    const drive = definition === null ? core.createDrive() : core.createDriveFromDefinition(definition);
    if (sound) drive.setSound(sound.source, sound.parts);  // the page's choice, from standstill
    const parsed = core.parseScript(script, drive);
    const levers = parsed.levers();
    parsed.destroy();
    const parts = [wavHeader(levers.length * FRAMES_PER_TICK, SAMPLE_RATE)];
    let chunk = null;
    for (let i = 0; i < levers.length; i++) {
      const slot = i % CHUNK_TICKS;
      if (slot === 0) {
        chunk = new Uint8Array(Math.min(CHUNK_TICKS, levers.length - i) * TICK_BYTES);
        parts.push(chunk);
      }
      // Bytes as they lie in WebAssembly memory, which is little-endian like the file.
      const frames = drive.tick(levers[i]);
      chunk.set(new Uint8Array(frames.buffer, frames.byteOffset, TICK_BYTES), slot * TICK_BYTES);
      if ((i + 1) % PROGRESS_TICKS === 0) postMessage({ type: 'progress', done: i + 1, total: levers.length });
    }
    drive.destroy();
    postMessage({ type: 'done', blob: new Blob(parts, { type: 'audio/wav' }) });
  } catch (error) {
    postMessage({ type: 'error', message: error.message });
  }
};
