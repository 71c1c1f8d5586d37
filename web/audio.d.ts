// Types of "zarn/audio": a drive playing in an AudioWorklet.
export interface DriveNode extends AudioWorkletNode {
  setLever(lever: number): void;
  setSpeed(speed: number): void;
  /** Called after each tick heard. */
  onTick?: (tick: { tick: number; mode: number; speed: number }) => void;
}

/** The context must run at 44100 Hz (RangeError otherwise). */
export function createDriveNode(
  context: BaseAudioContext,
  options?: { lever?: number; wasmModule?: WebAssembly.Module },
): Promise<DriveNode>;
