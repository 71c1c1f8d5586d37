// A drive playing in an AudioWorklet, for anyone's page:
//   const context = new AudioContext({ sampleRate: 44100 });
//   const node = await createDriveNode(context, { lever: -5 });
//   node.connect(context.destination);
//   node.setLever(0); node.setSpeed(40); node.setSound(SOURCE_LINE);
// The WebAssembly build has no resampler: the context must run at 44100 Hz.
import { compileCore, SAMPLE_RATE } from './core.js';

export async function createDriveNode(context, { lever = 0, wasmModule } = {}) {
  if (context.sampleRate !== SAMPLE_RATE) {
    throw new RangeError(`the AudioContext runs at ${context.sampleRate} Hz; create it with { sampleRate: ${SAMPLE_RATE} }`);
  }
  const module = wasmModule ?? await compileCore();
  await context.audioWorklet.addModule(new URL('drive-processor.js', import.meta.url));
  const node = new AudioWorkletNode(context, 'zarn-drive', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { wasmModule: module, lever },
  });
  await new Promise((resolve, reject) => {
    node.port.onmessage = (event) => {
      if (event.data.type === 'ready') resolve();
      else if (event.data.type === 'error') reject(new Error(event.data.message));
    };
  });
  node.port.onmessage = (event) => { if (event.data.type === 'tick') node.onTick?.(event.data); };
  node.setLever = (position) => node.port.postMessage({ lever: position });
  node.setSpeed = (speed) => node.port.postMessage({ speed });
  // What is heard from the next tick on: SOURCE_LEGS, SOURCE_LINE (and, for a drive with them, its SOUND_* parts).
  node.setSound = (source, parts = 0) => node.port.postMessage({ sound: { source, parts } });
  return node;
}
