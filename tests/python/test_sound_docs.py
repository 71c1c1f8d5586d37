"""What is heard beyond the legs' mix, made again from docs/drive-definitions.md
alone: the legs' levels and each tick's gain and speed from zarn-render's own
--signals and --trace, then the source, the gear, the rolling noise and the cab
step by step as the page writes them, in Python's IEEE doubles. The sound must
be zarn-render's, sample for sample."""
import csv
import math
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

DRIVES = Path(__file__).parents[2] / "drives"
FRAMES = 2205
MASK = (1 << 64) - 1


def renderer():
    return os.environ.get("ZARN_RENDER") or shutil.which("zarn-render")


def exp_plain(x):
    k = round(x / 0.6931471805599453)
    r = x - k * 0.6931471805599453
    p = 1.0
    for i in range(16, 0, -1):
        p = 1 + (r * p) / i
    return math.ldexp(p, int(k))


def level(db):
    return 32767 * exp_plain(db * 0.11512925464970229)


def noise(seed, k):
    x = (seed + k * 0x9E3779B97F4A7C15) & MASK
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & MASK
    x ^= x >> 31
    return (x >> 11) * 2.0 ** -53 * 2 - 1


def float_wav(path, channels):
    data = path.read_bytes()
    at = data.index(b"data") + 8
    return np.frombuffer(data[at:], dtype="<f4").reshape(-1, channels)


@pytest.mark.skipif(renderer() is None, reason="no zarn-render")
def test_the_docs_formulas_give_zarn_renders_sound(tmp_path):
    # Motor 3 ohms, 5 mH, 1500 V; gear 15 Hz a unit of speed at -26 dB; cab 3000 Hz, rolling -32 dB, seed 1.
    R, L, V, hz_per_speed, gear_db, cut, rolling_db, seed, full = 3, 0.005, 1500, 15, -26, 3000, -32, 1, 130
    subprocess.run([renderer(), "--drive", str(DRIVES / "motor-current-gear-and-cab.toml"), "--lever=-5:100t,6:20t",
                    "-o", str(tmp_path / "run.raw"), "--signals", str(tmp_path / "signals.wav"),
                    "--trace", str(tmp_path / "trace.csv")], check=True)
    sound = np.fromfile(tmp_path / "run.raw", dtype="<i2").reshape(-1, 2)
    levels = np.rint(float_wav(tmp_path / "signals.wav", 9)[:, :3].astype(np.float64) * 5000).tolist()
    with open(tmp_path / "trace.csv") as trace:
        ticks = [(float(row["gain"]), float(row["speed"])) for row in csv.DictReader(trace)]

    a = exp_plain(-(R / (L * 44100)))
    b = (1 - a) / R
    s = 15000 / ((2 / 3 * V) / R)
    A_full, R_full = level(gear_db), level(rolling_db)
    K = math.sin(math.pi * cut / 44100) / math.cos(math.pi * cut / 44100)
    n = 1 / ((1 + math.sqrt(2) * K) + K * K)
    b0 = (K * K) * n
    b1, b2, a1, a2 = 2 * b0, b0, (2 * ((K * K) - 1)) * n, ((1 - math.sqrt(2) * K) + K * K) * n
    iu = iv = 0.0
    phase = 0.0
    draws = 0
    filters = [[0.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0, 0.0]]
    expected = []
    for t, (gain, speed) in enumerate(ticks):
        f_g = hz_per_speed * speed
        amplitude = A_full * min(f_g / 20, 1)
        delta = f_g / 44100
        sn, cs = math.sin(2 * math.pi * phase), math.cos(2 * math.pi * phase)
        sd, cd = math.sin(2 * math.pi * delta), math.cos(2 * math.pi * delta)
        rolling = R_full * min(speed * (1 / full), 1)
        for lu, lv, lw in levels[t * FRAMES:(t + 1) * FRAMES]:
            star = ((lu + lv) + lw) / 3
            iu = (a * iu) + (b * ((lu - star) * (V / 5000)))
            iv = (a * iv) + (b * ((lv - star) * (V / 5000)))
            channels = [(iu * s) * gain, (iv * s) * gain]
            tone = amplitude * (sn * (1 + cs))
            sn, cs = (sn * cd) + (cs * sd), (cs * cd) - (sn * sd)
            for c in range(2):
                x = channels[c] + tone
                draws += 1
                x = x + rolling * noise(seed, draws)
                x1, x2, y1, y2 = filters[c]
                y = ((((b0 * x) + (b1 * x1)) + (b2 * x2)) - (a2 * y2)) - (a1 * y1)
                filters[c] = [x, x1, y, y1]
                expected.append(int(y))
        ahead = phase + delta * FRAMES
        phase = ahead - math.floor(ahead)
    expected = np.array(expected, dtype=np.int64).reshape(-1, 2)
    differ = np.flatnonzero((expected != sound).any(axis=1))
    assert differ.size == 0, f"{differ.size} frames differ, the first at {differ[:1]}"
