"""The carrier-comparison models made again from docs/sound-model.md alone: a
locked triangle or sawtooth mode's legs, tick after tick, from each tick's
fundamental, modulation and phase in zarn-render's --trace, in Python's IEEE
doubles (the project's own sine, the reference's 4096 points, the carrier's
peaks, the points compared, the edges and their ramp table). The legs must be
zarn-render's --signals, level for level."""
import csv
import math
import os
import shutil
import subprocess

import numpy as np
import pytest

FRAMES = 2205
S = 2.2675736961451248e-05  # the double nearest 1/44100


def renderer():
    return os.environ.get("ZARN_RENDER") or shutil.which("zarn-render")


def sin_cycles(u):
    quarters = int(u * 4)  # 0 <= u <= 1 here
    y = u - quarters * 0.25
    q = quarters & 3
    upper = y > 0.125
    if upper:
        y = 0.25 - y
    x = y * 6.283185307179586
    z = x * x
    z2 = z * z
    z4 = z2 * z2
    s01 = 1 + z * (-1.0 / 6)
    s23 = 1.0 / 120 + z * (-1.0 / 5040)
    s45 = 1.0 / 362880 + z * (-1.0 / 39916800)
    s67 = 1.0 / 6227020800 + z * (-1.0 / 1307674368000)
    c01 = 1 + z * -0.5
    c23 = 1.0 / 24 + z * (-1.0 / 720)
    c45 = 1.0 / 40320 + z * (-1.0 / 3628800)
    c67 = 1.0 / 479001600 + z * (-1.0 / 87178291200)
    c8 = 1.0 / 20922789888000
    s = x * ((s01 + z2 * s23) + z4 * (s45 + z2 * s67))
    c = (c01 + z2 * c23) + z4 * ((c45 + z2 * c67) + z4 * c8)
    if upper:
        s, c = c, s
    return [s, c, -s, -c][q]


POINTS = [sin_cycles(k / 4096.0) for k in range(4097)]


def sine(u):
    x = u * 4096
    below = math.floor(x)
    i = int(below) % 4096
    return POINTS[i] + (POINTS[i + 1] - POINTS[i]) * (x - below)


def ramp(q, k):
    x = (k + 1) - (q + 0.5) / 1024
    u = x * 0.25
    b = (((u * u) * u) * u) * (35 + u * (-84 + u * (70 + u * -20)))
    return int(b * 5000 + 0.5)


def leg_points(triangle, natural, m, f, pulses, p):
    """The points of one tick for a leg of start phase p: (time, left, right)."""
    frames_per_cycle = 44100 / f
    h = (0.5 if triangle else 1.0) / pulses
    p0 = 0.25 if triangle else 0.0
    slope = 2 / (h * frames_per_cycle)

    def piece(j):
        begin = ((j * h + p0) - p) * frames_per_cycle
        end = (((j + 1) * h + p0) - p) * frames_per_cycle
        c_begin = (-1.0 if j % 2 == 0 else 1.0) if triangle else -1.0
        c_end = -c_begin if triangle else 1.0
        return begin, end, c_begin, c_end, slope if c_begin < 0 else -slope, m * sine(j * h + p0)

    def r(t, held):
        return m * sine(p + f * (t * S)) if natural else held

    j = math.floor((p - p0) * (2 * pulses if triangle else pulses))
    while piece(j)[1] <= 0:
        j += 1
    while piece(j)[0] > 0:
        j -= 1
    points, before = [], None
    while piece(j)[0] < FRAMES:
        begin, end, c_begin, c_end, sl, held = piece(j)
        if begin >= 0:
            right = r(begin, held) - c_begin
            left = r(before[1], before[5]) - before[3] if before is not None else right
            points.append((begin, left, right))
        n = math.ceil(max(begin, 0.0))
        while n < min(end, FRAMES):
            g = r(float(n), held) - (c_begin + sl * (n - begin))
            points.append((float(n), g, g))
            n += 1
        before = piece(j)
        j += 1
    return points


CASES = [
    ("triangle", "natural", 9, 0.8, 37.3),
    ("triangle", "natural", 3, 1.9, 61.1),  # overmodulated: three crossings a half-period
    ("sawtooth", "regular", 15, 0.6, 23.9),
    ("triangle", "regular", 27, 0.45, 11.2),
    ("triangle", "natural", 1, 10, 250),
]


@pytest.mark.skipif(renderer() is None, reason="no zarn-render")
@pytest.mark.parametrize("pwm,sampling,pulses,m,hz", CASES)
def test_the_docs_give_zarn_renders_legs(tmp_path, pwm, sampling, pulses, m, hz):
    drive = tmp_path / "drive.toml"
    drive.write_text(f"""name = "Docs check"
description = "One locked {pwm} mode"
[lever]
powering = 2
braking = 2
effort_per_notch = 0.5
gain = "linear"
[speed]
traction = 1.0
resistance_speed = 50
step = 0.05
[display]
unit = "km/h"
unit_per_speed = 1.0
speed_full_scale = 50
ramp_gain = 1.0
[modulation]
full_speed = 100
[[modes]]
name = "only"
from = 0
pwm = "{pwm}"
sampling = "{sampling}"
pulses = {pulses}
hz = {hz}
amplitude = {m}
""")
    subprocess.run([renderer(), "--drive", str(drive), "--lever", "-2:12t,2:12t", "-o", str(tmp_path / "run.raw"),
                    "--trace", str(tmp_path / "trace.csv"), "--signals", str(tmp_path / "signals.wav")], check=True)
    data = (tmp_path / "signals.wav").read_bytes()
    at = data.index(b"data") + 8
    signals = np.frombuffer(data[at:], dtype="<f4").reshape(-1, 6)
    made = np.rint(signals[:, :3].astype(np.float64) * 5000).astype(np.int64)
    with open(tmp_path / "trace.csv") as trace:
        ticks = [(float(row["fundamental_hz"]), float(row["modulation"]), float(row["phase"]))
                 for row in csv.DictReader(trace)]

    expected = np.zeros((len(ticks) * FRAMES, 3), dtype=np.int64)
    for leg in range(3):
        phase = 0.0
        track = None  # (time from the tick's start, g)
        start_on = None
        edges = []  # (the ramp's first frame counted from the run's start, row, rise)
        for t, (f, mod, phase_after) in enumerate(ticks):
            p = phase + (0.0, 1.0 / 3, 2.0 / 3)[leg]
            for (when, left, right) in leg_points(pwm == "triangle", sampling == "natural", mod, f, pulses, p):
                found = []
                if track is None:
                    start_on = left > 0
                elif (track[1] > 0) != (left > 0):
                    found.append((track[0] + (when - track[0]) * (track[1] / (track[1] - left)), left > 0))
                if (left > 0) != (right > 0):
                    found.append((when, right > 0))
                for edge_at, rise in found:
                    whole = math.floor(edge_at)
                    edges.append((t * FRAMES + int(whole) + 1, min(int((edge_at - whole) * 1024), 1023), rise))
                track = (when, right)
            track = (track[0] - FRAMES, track[1])
            phase = phase_after
        base = 5000 if start_on else 0  # with every edge whose ramp is over
        settled = 0
        for n in range(len(ticks) * FRAMES):
            while settled < len(edges) and edges[settled][0] + 4 <= n:
                base += 5000 if edges[settled][2] else -5000
                settled += 1
            level = base
            for first, row, rise in edges[settled:settled + 8]:
                if first <= n:
                    level += ramp(row, n - first) if rise else -ramp(row, n - first)
            expected[n, leg] = level
    differ = np.flatnonzero((expected != made).any(axis=1))
    assert differ.size == 0, f"{differ.size} frames differ, the first at {differ[:1]}"
