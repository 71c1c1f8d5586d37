"""docs/sound-model.md made again from the page alone: each tick's request from
zarn-render's trace (the pulse model, sampling and carrier keys from the drive's
entry by mode_index), the legs by sound_model.py, mixed as the page says. The
sound must be zarn-render's, sample for sample, the legs' levels its --signals
(silent ticks too), and the phase the trace's."""
import csv
import math
import os
import shutil
import subprocess
import tomllib
from pathlib import Path

import numpy as np
import pytest

from sound_model import (FRAMES, Comparison, FreeCarrier, FreeSegments, Generator, locked_pieces,
                         locked_segments, mix)

ROOT = Path(__file__).parents[2]
HERE = Path(__file__).parent

# drive, lever script, windows (first tick, ticks). A window after tick 0 starts from
# standstill one tick early, which a locked tick's state allows: only its phase
# (from the trace) and, in a comparison mode, its last points carry. The generator's
# count carries too, so a window that reaches a dithered or random carrier starts at 0.
RUNS = [
    ("drives/default.toml", "-5:800t,6:200t",  # 54 segments on eight notes, 15 to 1 pulses, braking
     [(0, 46), (62, 3), (96, 3), (132, 3), (185, 3), (950, 3), (978, 3)]),
    ("drives/constant-carrier-start.toml", "-5:90t",  # 42 frames a segment: every second tick ends on one
     [(0, 90)]),
    ("drives/dithered-carrier.toml", "-5:90t", [(0, 90)]),
    ("drives/classic-wide-pulse.toml", "-5:800t,6:200t",  # free 300 Hz, regular 9/5/3, wide 3, square
     [(0, 30), (151, 3), (311, 3), (479, 3), (592, 4), (736, 3), (818, 3), (874, 3), (978, 5)]),
    ("drives/spread-carrier.toml", "-5:400t",  # random triangle, then 1 pulse
     [(0, 30), (389, 3)]),
    ("tests/docs/every-model.toml", "-5:27t,0:30t,-5:60t,6:50t,-5:30t,6:50t", [(0, 217)]),
]


def renderer():
    return os.environ.get("ZARN_RENDER") or shutil.which("zarn-render")


def request(row, entry):
    carrier = entry.get("carrier", {})
    return dict(segments=int(row["segments"]), pulses=int(row["segments"]), f=float(row["fundamental_hz"]),
                m=float(row["modulation"]), g=float(row["gain"]), carrier_hz=float(row["carrier_hz"]),
                pwm=entry.get("pwm", "segments"), sampling=entry.get("sampling", "natural"),
                dither=carrier.get("dither", 0), seed=carrier.get("seed", 0),
                random_hz=carrier.get("random_hz", 0), random_ms=carrier.get("random_ms", 0))


class Drive:
    """The synthesiser's state from tick to tick: which model ran last decides what carries."""

    def __init__(self):
        self.gen = Generator()
        self.free, self.comparison, self.carrier = FreeSegments(), Comparison(), FreeCarrier()

    def tick(self, req, phase):
        if req["pwm"] == "segments":
            self.comparison, self.carrier = Comparison(), FreeCarrier()
            if req["segments"] > 0:
                self.free = FreeSegments()
                return locked_segments(req, phase)
            return self.free.tick(req, phase, self.gen)
        self.free = FreeSegments()
        if req["pulses"] > 0:
            self.carrier = FreeCarrier()
            return self.comparison.tick(req, phase, lambda leg, start: locked_pieces(req, start))
        pieces = self.carrier.pieces(req, phase, self.gen)
        return self.comparison.tick(req, phase, lambda leg, start: pieces)


@pytest.mark.skipif(renderer() is None, reason="no zarn-render")
@pytest.mark.parametrize("drive, lever, windows", RUNS, ids=[Path(r[0]).stem for r in RUNS])
def test_the_pages_rules_give_zarn_renders_sound(tmp_path, drive, lever, windows):
    subprocess.run([renderer(), "--drive", str(ROOT / drive), f"--lever={lever}", "-o", str(tmp_path / "run.raw"),
                    "--trace", str(tmp_path / "trace.csv"), "--signals", str(tmp_path / "signals.wav")], check=True)
    sound = np.fromfile(tmp_path / "run.raw", dtype="<i2").reshape(-1, 2)
    signals = (tmp_path / "signals.wav").read_bytes()
    signals = np.frombuffer(signals[signals.index(b"data") + 8:], dtype="<f4").reshape(-1, 6)
    levels = np.rint(signals[:, :3].astype(np.float64) * 5000)
    with open(tmp_path / "trace.csv") as trace:
        rows = list(csv.DictReader(trace))
    definition = tomllib.loads((ROOT / drive).read_text())
    entries = definition["modes"] + definition.get("braking_modes", [])
    differ = []
    for first, count in windows:
        warm = max(first - 1, 0)
        assert warm == first or int(rows[warm]["segments"]) > 0, "a window must follow a locked tick"
        state = Drive()
        phase = float(rows[warm - 1]["phase"]) if warm > 0 else 0.0
        for t in range(warm, first + count):
            req = request(rows[t], entries[int(rows[t]["mode_index"])])
            legs = state.tick(req, phase)
            phase = math.fmod(req["f"] * 0.05 + phase, 1)
            assert phase == float(rows[t]["phase"]), f"tick {t}: the phase"
            if t < first:
                continue
            expected = np.array([mix(u, v, w, req["g"]) for u, v, w in zip(*legs)])
            span = slice(t * FRAMES, (t + 1) * FRAMES)
            frames = np.flatnonzero((expected != sound[span]).any(axis=1) |
                                    (np.array(legs).T != levels[span]).any(axis=1))
            if frames.size:
                differ.append((t, int(frames[0]), frames.size))
    assert not differ, f"(tick, first frame, frames) that differ: {differ[:5]}"
