// The WAV header zarn-render's file starts with. zarn-render writes through
// libsndfile (RF64, downgraded to plain RIFF below 4 GiB); the browser has no
// such library, so the same 112 bytes are written here by hand: RIFF, a JUNK
// chunk holding the place of RF64's ds64, an extensible fmt chunk, fact, data.
const CHANNELS = 2;
const BYTES_PER_FRAME = 4;  // 16-bit stereo
const HEADER_BYTES = 112;
// Above this libsndfile keeps the RF64 form, which a browser could not hold in memory anyway.
export const MAX_DATA_BYTES = 0xffffffff - HEADER_BYTES;

export function wavHeader(frames, sampleRate) {
  const dataBytes = frames * BYTES_PER_FRAME;
  if (dataBytes > MAX_DATA_BYTES) throw new RangeError('too long for a WAV file');
  const header = new ArrayBuffer(HEADER_BYTES);
  const view = new DataView(header);
  let at = 0;
  const tag = (text) => { for (const c of text) view.setUint8(at++, c.charCodeAt(0)); };
  const u16 = (value) => { view.setUint16(at, value, true); at += 2; };
  const u32 = (value) => { view.setUint32(at, value, true); at += 4; };
  tag('RIFF'); u32(HEADER_BYTES - 8 + dataBytes); tag('WAVE');
  tag('JUNK'); u32(24); at += 24;
  tag('fmt '); u32(40);
  u16(0xfffe); u16(CHANNELS); u32(sampleRate); u32(sampleRate * BYTES_PER_FRAME); u16(BYTES_PER_FRAME); u16(16);
  u16(22); u16(16); u32(0x3);  // extension size, valid bits, channel mask: front left and right
  for (const byte of [1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71]) view.setUint8(at++, byte);  // PCM
  tag('fact'); u32(4); u32(frames);
  tag('data'); u32(dataBytes);
  return header;
}
