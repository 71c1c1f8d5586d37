// Types of "zarn/audio": a drive playing in an AudioWorklet.
import type { TickInfo } from './core.js';

export interface DriveNode extends AudioWorkletNode {
  setLever(lever: number): void;
  setSpeed(speed: number): void;
  /** What is heard from the next tick on: a SOURCE_* of core.js and SOUND_* parts (default none). */
  setSound(source: number, parts?: number): void;
  /** Called for each tick as it starts to sound: its report, and the context frame its first sample plays at. */
  onTick?: (tick: TickInfo & { startFrame: number; scripted: boolean }) => void;
}

/** The context must run at 44100 Hz (RangeError otherwise). */
export function createDriveNode(
  context: BaseAudioContext,
  options?: { lever?: number; wasmModule?: WebAssembly.Module },
): Promise<DriveNode>;
