"""docs/sound-model.md and docs/drive-definitions.md made again from the pages alone:
each tick's request from the drive's file and the lever (checked against zarn-render's
trace), the legs by sound_model.py, mixed as the page says. The sound must be
zarn-render's, sample for sample, and the legs' levels its --signals (silent ticks
too)."""
import csv
import math
import os
import shutil
import subprocess
import tomllib
from pathlib import Path

import numpy as np
import pytest

from sound_model import (FRAMES, Comparison, FreeCarrier, FreeSegments, Generator, angle_tick, locked_pieces,
                         locked_segments, mix, three_level_tick)

ROOT = Path(__file__).parents[2]
HERE = Path(__file__).parent

# drive, lever (position, ticks), windows of sound (first tick, ticks). A window after
# tick 0 starts from standstill one tick early, which a locked tick's state allows:
# only its phase and, in a comparison mode, its last points carry. The generator's
# count carries too, so a window that reaches a dithered or random carrier starts at 0.
RUNS = [
    ("drives/default.toml", [(-5, 800), (6, 200)],  # 54 segments on eight notes, 15 to 1 pulses, braking
     [(0, 46), (62, 3), (96, 3), (132, 3), (185, 3), (950, 3), (978, 3)]),
    ("drives/constant-carrier-start.toml", [(-5, 90)],  # 42 frames a segment: every second tick ends on one
     [(0, 90)]),
    ("drives/dithered-carrier.toml", [(-5, 90)], [(0, 90)]),
    ("tests/docs/crest-on-tick-start.toml", [(-5, 30)], [(0, 30)]),  # a peak at a tick's first instant
    ("drives/stepped-carrier-scale.toml", [(-5, 90), (6, 40)], [(0, 80)]),  # a carrier stepped on notes
    ("drives/swept-carrier.toml", [(-5, 90), (6, 40)], [(0, 80)]),
    ("drives/classic-wide-pulse.toml", [(-5, 800), (6, 200)],  # free 300 Hz, regular 9/5/3, wide 3, square
     [(0, 30), (151, 3), (311, 3), (479, 3), (592, 4), (736, 3), (818, 3), (874, 3), (978, 5)]),
    ("drives/spread-carrier.toml", [(-5, 400), (0, 250)],  # random triangle, 1 pulse, down_from coasting
     [(0, 30), (389, 3)]),
    ("drives/angle-table-stages.toml", [(-5, 800)], [(158, 6), (220, 3), (276, 4), (460, 4)]),
    ("drives/three-level-unipolar-dipolar.toml", [(-5, 800)], [(0, 30), (245, 4), (591, 4)]),
    ("tests/docs/every-model.toml", [(-5, 27), (0, 30), (-5, 60), (6, 50), (-5, 30), (6, 50)],
     [(0, 217)]),
]


def renderer():
    return os.environ.get("ZARN_RENDER") or shutil.which("zarn-render")


SEMITONES = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}


def pitch(note):
    n, rest = SEMITONES[note[0]], note[1:]
    if rest[0] in "#♯":
        n, rest = n + 1, rest[1:]
    elif rest[0] in "b♭":
        n, rest = n - 1, rest[1:]
    return float(np.float32(440 * 2 ** ((n + (int(rest) - 4) * 12) / 12)))


def held(v, lo, hi, k, at):
    """lo + (v - at) × k held within lo and hi, beyond its ends their values."""
    return min(max(lo + (v - at) * k, min(lo, hi)), max(lo, hi))


def amplitude(points, v):
    if not isinstance(points, list):
        return float(points)
    if v <= points[0][0]:
        return float(points[0][1])
    for (s0, m0), (s1, m1) in zip(points, points[1:]):
        if v <= s1:
            return held(v, m0, m1, (m1 - m0) / (s1 - s0), s0)
    return float(points[-1][1])


def pattern(angles, m):
    """The tick's quarter-wave angles: a row interpolated in m as `amplitude` is in v."""
    if not isinstance(angles[0], list):
        return [float(a) for a in angles]
    if m <= angles[0][0]:
        return [float(a) for a in angles[0][1:]]
    for low, high in zip(angles, angles[1:]):
        if m <= high[0]:
            return [held(m, a0, a1, (a1 - a0) / (high[0] - low[0]), low[0]) for a0, a1 in zip(low[1:], high[1:])]
    return [float(a) for a in angles[-1][1:]]


def plan(drive, lever):
    """Each tick's request, and its speed and entry, by the drive model's steps."""
    modes, braking = drive["modes"], drive.get("braking_modes", [])
    full, step = 1 / drive["modulation"]["full_speed"], drive["speed"]
    resistance = 1 / step["resistance_speed"]
    v, before = 0.0, None
    levels = drive.get("inverter", {}).get("levels", 2)
    scheme = drive.get("inverter", {}).get("three_level", "unipolar")
    for position in lever:
        e = (-position) * drive["lever"]["effort_per_notch"]
        g = math.copysign(math.sqrt(abs(e)), e) if drive["lever"]["gain"] == "signed-sqrt" else e
        table, offset = (braking, len(modes)) if position > 0 and braking else (modes, 0)
        i = max(j for j, mode in enumerate(table) if mode["from"] <= v)
        if before is not None and before[0] is table:
            i = next((j for j in range(before[1], i, -1) if v >= table[j].get("down_from", table[j]["from"])), i)
        before = (table, i)
        mode = table[i]
        carrier = mode.get("carrier", {})
        if "hz_per_speed" in mode:
            f = v * mode["hz_per_speed"]
        else:
            f = pitch(mode["note"] if e > 0 else mode["unpowered_note"]) * (1 / drive["notes"]["divisor"])
        pulses = mode.get("pulses", 0) if "carrier" not in mode else 0
        m = amplitude(mode["amplitude"], v) if "amplitude" in mode else min(v * full, 1)
        angles = pattern(mode["angles"], m) if "angles" in mode else None
        if angles:
            pulses = 2 * len(angles) + 1
        req = dict(segments=mode.get("segments", 0), pulses=pulses, f=f, g=g, m=m, angles=angles,
                   pwm="angles" if angles else mode.get("pwm", "segments"), sampling=mode.get("sampling", "natural"),
                   dither=carrier.get("dither", 0), seed=carrier.get("seed", 0),
                   random_hz=carrier.get("random_hz", 0), random_ms=carrier.get("random_ms", 0),
                   three_level=mode.get("three_level", scheme) if levels == 3 else None)
        if "hz" in carrier:
            req["carrier_hz"] = float(carrier["hz"])
        elif "note" in carrier:
            req["carrier_hz"] = pitch(carrier["note"])
        elif "steps" in carrier:
            on = [s for s in carrier["steps"] if s["from"] <= v][-1]
            req["carrier_hz"] = float(on["hz"]) if "hz" in on else pitch(on["note"])
        elif "sweep" in carrier:
            (f0, f1), at = carrier["sweep"], mode["from"]
            req["carrier_hz"] = held(v, f0, f1, (f1 - f0) / (table[i + 1]["from"] - at), at)
        else:
            req["carrier_hz"] = (req["segments"] or pulses) * f
        yield req, v, i + offset
        w = g * step["traction"] * step["step"] + v
        w -= w * step["traction"] * resistance * step["step"]
        v = max(w, 0.0)


class Drive:
    """The synthesiser's state from tick to tick: which model ran last decides what carries."""

    def __init__(self):
        self.gen = Generator()
        self.free, self.comparison, self.carrier = FreeSegments(), Comparison(), FreeCarrier()
        self.subs = (Comparison(), Comparison())

    def tick(self, req, phase):
        if req["pwm"] == "angles":
            self.free, self.carrier = FreeSegments(), FreeCarrier()
            return angle_tick(self.comparison, req, phase, req["angles"])
        if req["pwm"] == "segments":
            self.comparison, self.carrier = Comparison(), FreeCarrier()
            if req["segments"] > 0:
                self.free = FreeSegments()
                return locked_segments(req, phase)
            return self.free.tick(req, phase, self.gen)
        self.free = FreeSegments()
        if req["pulses"] > 0:
            self.carrier = FreeCarrier()
            pieces_of_leg = lambda leg, start: locked_pieces(req, start)  # noqa: E731
        else:
            shared = self.carrier.pieces(req, phase, self.gen)
            pieces_of_leg = lambda leg, start: shared  # noqa: E731
        if req["three_level"]:
            return three_level_tick(self.subs, req, phase, pieces_of_leg, req["three_level"])
        return self.comparison.tick(req, phase, pieces_of_leg)


@pytest.mark.skipif(renderer() is None, reason="no zarn-render")
@pytest.mark.parametrize("drive, lever, windows", RUNS, ids=[Path(r[0]).stem for r in RUNS])
def test_the_pages_rules_give_zarn_renders_sound(tmp_path, drive, lever, windows):
    script = ",".join(f"{position}:{ticks}t" for position, ticks in lever)
    subprocess.run([renderer(), "--drive", str(ROOT / drive), f"--lever={script}", "-o", str(tmp_path / "run.raw"),
                    "--trace", str(tmp_path / "trace.csv"), "--signals", str(tmp_path / "signals.wav")], check=True)
    sound = np.fromfile(tmp_path / "run.raw", dtype="<i2").reshape(-1, 2)
    signals = (tmp_path / "signals.wav").read_bytes()
    signals = np.frombuffer(signals[signals.index(b"data") + 8:], dtype="<f4").reshape(-1, 6)
    links = signals[:, :3]  # each leg's level / 5000 as a 32-bit float
    with open(tmp_path / "trace.csv") as trace:
        rows = list(csv.DictReader(trace))

    # The requests and phases, every tick, as the trace gives them.
    positions = [position for position, ticks in lever for _ in range(ticks)]
    definition = tomllib.loads((ROOT / drive).read_text())
    # A drive heard through [sound] (the line voltage, the current) is checked here by its legs
    # alone; tests/python/test_sound_docs.py makes its sound from them.
    heard_as_legs = definition.get("sound", {}).get("source", "legs") == "legs"
    requests, phases, phase, wrong = [], [], 0.0, {}
    for t, (req, v, entry) in enumerate(plan(definition, positions)):
        phases.append(phase)
        phase = math.fmod(req["f"] * 0.05 + phase, 1)
        requests.append(req)
        ours = dict(speed=v, mode_index=entry, fundamental_hz=req["f"], modulation=req["m"], gain=req["g"],
                    carrier_hz=req["carrier_hz"], phase=phase)
        for column, value in ours.items():
            if float(rows[t][column]) != value:
                wrong.setdefault(column, t)
    assert not wrong, f"trace columns that differ, at their first tick: {wrong}"

    differ = []
    for first, count in windows:
        warm = max(first - 1, 0)
        assert warm == first or requests[warm]["segments"] or requests[warm]["pulses"], "a window follows a locked tick"
        state = Drive()
        for t in range(warm, first + count):
            legs = state.tick(requests[t], phases[t])
            if t < first:
                continue
            expected = np.array([mix(u, v, w, requests[t]["g"]) for u, v, w in zip(*legs)])
            span = slice(t * FRAMES, (t + 1) * FRAMES)
            wrong_frames = ((np.array(legs).T / 5000).astype(np.float32) != links[span]).any(axis=1)
            if heard_as_legs:
                wrong_frames |= (expected != sound[span]).any(axis=1)
            frames = np.flatnonzero(wrong_frames)
            if frames.size:
                differ.append((t, int(frames[0]), frames.size))
    assert not differ, f"(tick, first frame, frames) that differ: {differ[:5]}"
