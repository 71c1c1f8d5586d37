// The WAV header zarn-render's file starts with. zarn-render writes through
// libsndfile; the browser has no such library, so the same 44 bytes are
// written here by hand: RIFF, a 16-byte PCM fmt chunk, data.
const CHANNELS = 2;
const BITS = 16;
const BYTES_PER_FRAME = CHANNELS * (BITS / 8);
const HEADER_BYTES = 44;
// Beyond this zarn-render writes RF64 instead: over 6.7 hours of sound, more
// than a browser tab could hold.
export const MAX_DATA_BYTES = 0xffffffff - (HEADER_BYTES - 8);

export function wavHeader(frames, sampleRate) {
  const dataBytes = frames * BYTES_PER_FRAME;
  if (dataBytes > MAX_DATA_BYTES) throw new RangeError('over 6.7 hours of sound: too long for a WAV file here; zarn-render makes it');
  const header = new ArrayBuffer(HEADER_BYTES);
  const view = new DataView(header);
  let at = 0;
  const tag = (text) => { for (const c of text) view.setUint8(at++, c.charCodeAt(0)); };
  const u16 = (value) => { view.setUint16(at, value, true); at += 2; };
  const u32 = (value) => { view.setUint32(at, value, true); at += 4; };
  tag('RIFF'); u32(HEADER_BYTES - 8 + dataBytes); tag('WAVE');
  tag('fmt '); u32(16);
  u16(1); u16(CHANNELS); u32(sampleRate); u32(sampleRate * BYTES_PER_FRAME); u16(BYTES_PER_FRAME); u16(BITS);
  tag('data'); u32(dataBytes);
  return header;
}
