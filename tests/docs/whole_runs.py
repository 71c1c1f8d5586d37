"""By hand, not in ctest (about 70 s): docs_sound_model's comparison over whole runs
from standstill of the example drives, each tick's sound and legs.
ZARN_RENDER=build/release/tools/zarn-render python3 tests/docs/whole_runs.py"""
import math
import os
import subprocess
import sys
import tempfile
import time
import tomllib
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).parent))
from sound_model import mix  # noqa: E402
from test_sound_model import FRAMES, ROOT, Drive, plan  # noqa: E402

RUNS = [("default", [(-5, 800), (6, 200)]),
        ("constant-carrier-start", [(-5, 150), (6, 300), (-5, 100)]),
        ("dithered-carrier", [(-5, 150), (6, 300), (-5, 100)]),
        ("classic-wide-pulse", [(-5, 800), (6, 200)]),
        ("spread-carrier", [(-5, 500), (0, 200), (-5, 100)]),
        ("angle-table-stages", [(-5, 800), (6, 200)]),
        ("three-level-unipolar-dipolar", [(-5, 700), (6, 300)])]

failed = False
with tempfile.TemporaryDirectory() as work:
    raw, wav = Path(work) / "run.raw", Path(work) / "signals.wav"
    for name, lever in RUNS:
        began = time.monotonic()
        drive = ROOT / "drives" / f"{name}.toml"
        script = ",".join(f"{position}:{ticks}t" for position, ticks in lever)
        subprocess.run([os.environ.get("ZARN_RENDER", "zarn-render"), "--drive", str(drive), f"--lever={script}",
                        "-o", str(raw), "--signals", str(wav)], check=True)
        sound = np.fromfile(raw, dtype="<i2").reshape(-1, 2)
        signals = wav.read_bytes()
        links = np.frombuffer(signals[signals.index(b"data") + 8:], dtype="<f4").reshape(-1, 6)[:, :3]
        positions = [position for position, ticks in lever for _ in range(ticks)]
        state, phase, differ = Drive(), 0.0, []
        for t, (req, _, _) in enumerate(plan(tomllib.loads(drive.read_text()), positions)):
            legs = state.tick(req, phase)
            phase = math.fmod(req["f"] * 0.05 + phase, 1)
            span = slice(t * FRAMES, (t + 1) * FRAMES)
            expected = np.array([mix(u, v, w, req["g"]) for u, v, w in zip(*legs)])
            if (expected != sound[span]).any() or ((np.array(legs).T / 5000).astype(np.float32) != links[span]).any():
                differ.append(t)
        failed |= bool(differ)
        print(f"{name}: {len(positions)} ticks, {len(differ)} differ {differ[:5]}, {time.monotonic() - began:.0f} s")
sys.exit(1 if failed else 0)
