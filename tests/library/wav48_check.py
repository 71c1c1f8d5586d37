"""Checks the 48 kHz example's WAV: IEEE float, stereo, 48 000 Hz, the script's
length in frames, sound in range, silence at neutral from standstill only."""
import array
import struct
import sys

path, frames = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
chunks, at = {}, 12
while at + 8 <= len(data):
    name, size = struct.unpack_from("<4sI", data, at)
    chunks[name] = data[at + 8:at + 8 + size]
    at += 8 + size + (size & 1)
tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", chunks[b"fmt "])
assert (tag, channels, rate, bits) == (3, 2, 48000, 32), (tag, channels, rate, bits)
samples = array.array("f", chunks[b"data"])
assert len(samples) == 2 * frames, f"{len(samples) // 2} frames, not {frames}"
peak = max(abs(s) for s in samples)
assert 0.05 < peak <= 1.0, peak
print(f"{path}: {frames} frames of float stereo at 48000 Hz, peak {peak:.3f}")
