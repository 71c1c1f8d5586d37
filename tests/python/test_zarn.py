"""The Python module as its users call it: against the golden checksum, zarn-render's
bytes, and the C library's own behaviour. Runs on the build tree (PYTHONPATH) and on
the installed python3-zarn package alike; ZARN_RENDER names zarn-render, else PATH's."""
import hashlib
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import zarn

DEFAULT_RUN = "-5:60s,0:10s,6:30s"


def golden_sha256(name):
    """The checksum of a run in tests/golden.txt, the one list every suite reads."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden.txt")) as golden:
        for line in golden:
            fields = line.split()
            if fields and not line.startswith("#") and fields[0] == name:
                return fields[3]
    raise LookupError(f"no run {name} in golden.txt")


GOLDEN_SHA256 = golden_sha256("default")


def renderer():
    return os.environ.get("ZARN_RENDER") or shutil.which("zarn-render")


def test_the_default_run_has_the_golden_checksum():
    frames = zarn.render(DEFAULT_RUN)
    assert frames.dtype == np.int16 and frames.shape == (2000 * zarn.FRAMES_PER_TICK, 2)
    assert hashlib.sha256(frames.tobytes()).hexdigest() == GOLDEN_SHA256


@pytest.mark.skipif(renderer() is None, reason="no zarn-render")
def test_render_is_zarn_renders_samples(tmp_path):
    script = "-5:4s,0:1s,6:2s,-2:7t"
    subprocess.run([renderer(), f"--lever={script}", "-o", str(tmp_path / "run.raw")], check=True)
    expected = np.fromfile(tmp_path / "run.raw", dtype="<i2").reshape(-1, 2)
    assert np.array_equal(zarn.render(script), expected)
    # Tick by tick from the drive, as the script's positions give them.
    drive, levers = zarn.Drive(), zarn.Script(script).levers()
    assert np.array_equal(np.concatenate([drive.tick(int(lever)) for lever in levers]), expected)


@pytest.mark.parametrize("rate", [48000, 96000, 8000])
def test_other_rates_through_the_stream(rate):
    frames = zarn.render("-5:3s", sample_rate=rate, dtype=np.float32)
    assert frames.shape == (3 * rate, 2) and frames.dtype == np.float32
    assert 0.1 < np.abs(frames).max() <= 1.0
    # The same frames from a stream of one's own, read in uneven blocks.
    stream = zarn.Stream(zarn.Drive(), rate, np.float32)
    stream.set_lever(-5)
    blocks, done = [], 0
    for size in [1, 4096, 333, 64, 2400] * 1000:
        size = min(size, 3 * rate - done)
        if size == 0:
            break
        blocks.append(stream.read(size))
        done += size
    assert np.array_equal(np.concatenate(blocks), frames)
    as_int16 = zarn.render("-5:3s", sample_rate=rate)
    assert as_int16.dtype == np.int16
    assert np.abs(as_int16.astype(np.float64) / 32768 - frames).max() <= 1 / 32768


def test_render_at_48000_costs_a_few_times_44100():
    # The resampler's cost over the drive's own, best of 7 renders each (a minute of full power):
    # about 3.2x for float32 and 3.7x for int16 on the development machine, against 7 to 8 with
    # the resampler before. The bound leaves room for a loaded machine and catches a slow filter.
    def best(rate, dtype):
        times = []
        for _ in range(7):
            start = time.perf_counter()
            zarn.render("-5:60s", sample_rate=rate, dtype=dtype)
            times.append(time.perf_counter() - start)
        return min(times)

    for dtype in (np.float32, np.int16):
        ratio = best(48000, dtype) / best(44100, dtype)
        print(f"render at 48000 Hz, {np.dtype(dtype).name}: {ratio:.2f}x the 44100 Hz time")
        assert ratio < 5


def test_a_stream_at_44100_passes_the_ticks_through():
    drive = zarn.Drive()
    stream = zarn.Stream(drive)
    del drive  # the stream keeps its drive
    stream.set_lever(-5)
    assert stream.latency == 0 and stream.sample_rate == 44100 and stream.dtype == np.int16
    first = stream.read(1000)
    assert stream.latency == zarn.FRAMES_PER_TICK - 1000
    expected = zarn.Drive().tick(-5)
    assert np.array_equal(np.concatenate([first, stream.read(zarn.FRAMES_PER_TICK - 1000)]), expected)


def test_the_callers_speed_picks_the_mode():
    drive = zarn.Drive()
    assert drive.last_tick() is None
    for speed, mode in [(1.0, 0), (3.0, -2), (12.0, 15), (20.0, 9), (25.0, 5), (35.0, 3), (60.0, 1)]:
        drive.set_speed(speed)
        drive.tick(-5)
        info = drive.last_tick()
        assert (info["speed"], info["mode"]) == (speed, mode)
        assert info["next_speed"] > speed
    # Above the built-in's speed limit, 130 (its gain at full power × resistance_speed), no tick was checked.
    for bad in [-1.0, float("nan"), float("inf"), 130.00000000000003, 1e300]:
        with pytest.raises(ValueError):
            drive.set_speed(bad)
    drive.set_speed(130.0)
    assert drive.speed_limit == 130.0
    assert drive.last_tick()["tick"] == 7


def test_errors_are_python_exceptions():
    with pytest.raises(ValueError, match="step"):
        zarn.Script("-5:60s,banana")
    with pytest.raises(ValueError):
        zarn.Drive().tick(7)
    with pytest.raises(ValueError):
        zarn.Stream(zarn.Drive(), 7999)
    with pytest.raises(ValueError):
        zarn.Stream(zarn.Drive(), 48000, np.float64)
    with pytest.raises(ValueError):
        zarn.Stream(zarn.Drive()).set_lever(-6)
    with pytest.raises(IndexError):
        zarn.Script("0:2t").lever(2)
    with pytest.raises(ValueError, match="definition"):
        zarn.Drive.from_definition("name = 3", origin="definition")


def test_scripts_and_the_built_in_drive():
    script = zarn.Script("-5:2t,0:0.1s,6:1t")
    assert len(script) == script.ticks == 5
    assert script.levers().tolist() == [-5, -5, 0, 0, 6]
    drive = zarn.Drive()
    assert (drive.lever_min, drive.lever_max) == (zarn.LEVER_MIN, zarn.LEVER_MAX) == (-5, 6)
    assert drive.name and zarn.__version__.count(".") == 2


def test_the_drives_words_and_the_canonical_script():
    drive = zarn.Drive()
    assert [drive.notch_name(p) for p in (-5, 0, 6)] == ["P5", "N", "B6"]
    assert drive.notch_name(7) is None
    assert (drive.mode_name(0), drive.mode_name(15), drive.mode_name(2)) == ("async F4", "sync 15 pulses", None)
    assert (drive.sounding_note(-1, -5), drive.sounding_note(-1, 0), drive.sounding_note(9, -5)) == ("G4", "G5", None)
    assert zarn.Script("-5:1200t,-5:0.5s,0:200t,6:30s").text == "-5:60.5s,0:10s,6:30s"
    with pytest.raises(ValueError):
        drive.script("7:1s")
    recorder = zarn.Recorder()
    for lever in zarn.Script("-5:3t,0:1t").levers():
        recorder.add(int(lever))
    assert (recorder.ticks, recorder.text) == (4, "-5:0.15s,0:0.05s")
    with pytest.raises(ValueError):
        recorder.add(-6)


def test_a_loaded_drives_recorder_controller_words_and_unit():
    """What the C library gives for a loaded drive, the 3 + 4-notch example: its lever, its unit."""
    short = zarn.Drive.from_definition(
        (Path(__file__).parents[2] / "drives/short-lever-linear.toml").read_text(encoding="utf-8"))
    built_in = zarn.Drive()
    assert (short.speed_unit, short.unit_per_speed, short.speed_bar_max) == ("km/h", 1.0, 9000)
    assert (built_in.speed_unit, built_in.speed_bar_max) == ("", 13000)
    # Coasting in an asynchronous step sounds G5 whatever the step's own note.
    assert [built_in.sounding_mode_name(0, lever) for lever in (-5, 0)] == ["async F4", "async G5"]
    assert built_in.sounding_mode_name(2, 0) is None
    assert [built_in.entry_name(entry, -5) for entry in (0, 13)] == ["async F4", "1 pulse"]
    assert built_in.entry_name(14, -5) is None
    for drive, top in ((None, 6), (short, 4)):
        recorder = zarn.Recorder(drive)
        recorder.add(top)
        with pytest.raises(ValueError):
            recorder.add(top + 1)
        controller = zarn.Controller(drive)
        axis = {"x_min": 0, "x_max": 1000}
        assert controller.update(0, x=500, **axis) is None  # the first poll only notes the axis
        assert controller.update(0, x=1000, **axis) == top  # the axis at its end: full brake
        assert controller.update(2, x=1000, buttons=zarn.BUTTON_NEUTRAL, **axis) == 0
        with pytest.raises(ValueError):
            controller.update(top + 1)


def run_python(code, timeout):
    """Runs code in a fresh interpreter, so a crash fails the test instead of ending the suite."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout,
                          env={**os.environ, "PYTHONFAULTHANDLER": "1"})


def test_threads_sharing_a_stream_or_its_drive_cannot_corrupt_it():
    code = """
import threading, zarn
drive = zarn.Drive()
stream = zarn.Stream(drive, 48000)
stream.set_lever(-5)
def reader():
    for _ in range(300):
        stream.read(4801)
def ticker():
    for _ in range(300):
        drive.tick(-3)
        drive.last_tick()
        stream.set_lever(-4)
threads = [threading.Thread(target=f) for f in (reader, reader, reader, ticker)]
for t in threads: t.start()
for t in threads: t.join()
print(drive.last_tick()["tick"])
"""
    done = run_python(code, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    # Every tick ran once: 900 reads of 4801 frames at 48 kHz are 1800 ticks and one
    # the resampler looks ahead to, with the drive's own 300.
    assert int(done.stdout) == 2101


def test_a_nul_in_a_script_is_refused():
    for text in ["0:1t\0,5:1t", "\0"]:
        with pytest.raises(ValueError, match="NUL"):
            zarn.Script(text)
        with pytest.raises(ValueError, match="NUL"):
            zarn.Drive().script(text)
        with pytest.raises(ValueError, match="NUL"):
            zarn.render(text)


def test_ctrl_c_stops_a_long_render_between_chunks():
    # 24 hours of sound take about 40 s here; the interrupt comes 0.3 s in.
    code = """
import os, signal, threading, time, zarn
threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    zarn.render("-5:86400s", sample_rate=8000)
    print("finished")
except KeyboardInterrupt:
    print(round(time.monotonic() - start, 2))
"""
    done = run_python(code, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() != "finished"
    assert float(done.stdout) < 3, "the interrupt came only after this many seconds"


def test_deep_nesting_is_refused_in_a_small_thread():
    # 30 000 levels of dotted key overflowed a 1 MiB thread's stack in the TOML parser.
    code = """
import threading, zarn
threading.stack_size(1 << 20)
caught = []
def load():
    try:
        zarn.Drive.from_definition("x" + ".x" * 30000 + " = 1", origin="deep.toml")
    except ValueError as error:
        caught.append(str(error))
thread = threading.Thread(target=load)
thread.start()
thread.join()
print(caught[0])
"""
    done = run_python(code, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.startswith("deep.toml:1:130: nests deeper than 64 levels")


def test_the_sound_switches_while_driving_and_the_signals_follow():
    """The example with every part: its parts, a switch to the line voltages, the signals' channels."""
    drive = zarn.Drive.from_definition(
        (Path(__file__).parents[2] / "drives/motor-current-gear-and-cab.toml").read_text(encoding="utf-8"))
    every = zarn.SOUND_MOTOR | zarn.SOUND_GEAR | zarn.SOUND_CAB
    assert drive.sound_parts == every and drive.sound == (zarn.SOURCE_CURRENT, every)
    assert drive.last_signals() is None
    for _ in range(40):
        drive.tick(-5)
    signals = drive.last_signals()
    assert signals.shape == (zarn.FRAMES_PER_TICK, 9) and signals.dtype == np.float32
    assert np.allclose(signals[:, 6:].sum(axis=1), 0, atol=1e-3)  # a star's currents sum to 0
    with pytest.raises(ValueError):
        drive.set_sound(zarn.SOURCE_CURRENT, zarn.SOUND_GEAR)  # no motor to hear
    drive.set_sound(zarn.SOURCE_LINE, zarn.SOUND_CAB)
    drive.tick(-5)
    assert drive.sound == (zarn.SOURCE_LINE, zarn.SOUND_CAB)
    assert drive.last_signals().shape == (zarn.FRAMES_PER_TICK, 6)


def test_the_carrier_trace_and_the_default_loads_currents_are_the_tick_s():
    """A triangle drive's trace (carriers, references, no segment) and its default load's currents, a star's."""
    drive = zarn.Drive.from_definition(
        (Path(__file__).parents[2] / "drives/classic-wide-pulse.toml").read_text(encoding="utf-8"))
    assert drive.last_carrier_trace() is None and drive.default_load_currents() is None
    for _ in range(60):
        drive.tick(-5)
        currents = drive.default_load_currents()
    trace = drive.last_carrier_trace()
    assert trace.shape == (zarn.FRAMES_PER_TICK, zarn.TRACE_CHANNELS) and trace.dtype == np.float32
    assert np.all(trace[:, 9] == -1) and np.ptp(trace[:, 0]) > 1.5  # the carrier sweeps -1 .. 1
    assert currents.shape == (zarn.FRAMES_PER_TICK, 3) and np.abs(currents).max() > 1
    assert np.allclose(currents.sum(axis=1), 0, atol=1e-2)


@pytest.mark.parametrize("name", ["line-voltage-constant-carrier", "motor-current-constant-carrier",
                                  "motor-current-gear-and-cab", "classic-wide-pulse", "spread-carrier",
                                  "angle-table-stages", "three-level-unipolar-dipolar"])
def test_each_new_model_has_its_golden_checksum(name):
    """Each sound source's and pulse model's example, its default run tick by tick, as golden.txt has it."""
    drive = zarn.Drive.from_definition((Path(__file__).parents[2] / f"drives/{name}.toml").read_text(encoding="utf-8"))
    levers = drive.script(f"{drive.lever_min}:60s,0:10s,{drive.lever_max}:30s").levers()
    digest = hashlib.sha256()
    for lever in levers:
        digest.update(drive.tick(int(lever)).tobytes())
    assert digest.hexdigest() == golden_sha256(name)
