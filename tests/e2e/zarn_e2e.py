#!/usr/bin/env python3
"""The real zarn program end to end, on a virtual X server with SDL's disk audio.

Starts Xvfb and zarn, checks the window's size (and that a resize is undone),
drives the lever with keys (Home: full power, then End: full brake), takes a
screenshot and checks its pixels, closes the window with WM_DELETE_WINDOW,
SIGTERM or SIGHUP and expects exit code 0. The captured sound must then be bit
for bit what zarn-render makes of the lever timeline that happened: neutral
until the first key, full power until the second, full brake to the end. A
late refill would put a gap of silence into the capture and break that
equality, so the comparison is also the check for underruns. The --record file
must hold what was heard, no tick more or less: zarn-render of it is the
capture from the first tick to the end of the sound.

Prints the program's CPU use while playing, the time from the second key
press to the first changed buffer reaching the device and the device's pace;
with --timing-bounds (the run under ctest's `timing` label, apart from
correctness) it fails when one is far off (half a core, 2 s, outside 15 to 25
buffers a second).
"""

import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BUFFER_BYTES = 8820  # one tick: 2205 frames of 16-bit stereo
CLIENT = (320, 240)  # pixels
SCREENSHOT_SECONDS = 2.5  # after the Home key: speed about 15, ramp bar below full
# Bounds on the printed figures, generous so that only a real fault breaks them.
MAX_CPU = 0.5  # of one core
MAX_LATENCY = 2.0  # seconds from a key to its sound reaching the device
MIN_PACE, MAX_PACE = 15, 25  # buffers per second; 20 is real time

# Classic system colours the layer draws with.
FACE = (212, 208, 200)
SELECTION = (10, 36, 106)
SHADOW = (128, 128, 128)
HIGHLIGHT = (255, 255, 255)
BLACK = (0, 0, 0)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def start_xvfb():
    """A private X server on the first free display: -displayfd names it once it is up."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        check(ready, "Xvfb did not start")
        chunk = os.read(read_end, 16)
        check(chunk, "Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def remove_unless_failed(work, passed):
    """A run's folder goes once it passed; a failed one keeps its captures, records and logs, and says where."""
    if passed:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"the run's files are kept in {work}", file=sys.stderr)


def run(command, env, timeout=20):
    return subprocess.run(command, env=env, check=True, capture_output=True, text=True, timeout=timeout).stdout


def geometry(window, env):
    fields = dict(line.split("=", 1) for line in run(["xdotool", "getwindowgeometry", "--shell", window], env).split())
    return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


class SizeLog(threading.Thread):
    """When the capture file grew, to time a key press against the sound it caused."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.samples = []  # (monotonic time, size)
        self.running = True

    def run(self):
        last = -1
        while self.running:
            try:
                size = os.stat(self.path).st_size
            except FileNotFoundError:
                size = 0
            if size != last:
                self.samples.append((time.monotonic(), size))
                last = size
            time.sleep(0.001)

    def time_reaching(self, size):
        return next((when for when, seen in self.samples if seen >= size), None)

    def pace(self, start, end):
        """Buffers written per second between two times."""
        def size_at(when):
            return max((seen for at, seen in self.samples if at <= when), default=0)
        return (size_at(end) - size_at(start)) / BUFFER_BYTES / (end - start)


def read_pixels(png):
    """The screenshot as rows of RGB tuples, through a binary PPM."""
    ppm = subprocess.run(["convert", png, "ppm:-"], check=True, capture_output=True).stdout
    parts = ppm.split(maxsplit=4)
    check(parts[0] == b"P6" and parts[3] == b"255", "unexpected screenshot format")
    width, height, data = int(parts[1]), int(parts[2]), parts[4]
    return [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def check_screenshot(png):
    """The layout the program asks for, at full power: meters on top, the lever at the left, thumb at the top."""
    pixel = read_pixels(png)
    check(len(pixel) == CLIENT[1] and len(pixel[0]) == CLIENT[0], "screenshot is not the 320 x 240 client area")
    expected = [
        ((160, 64), FACE, "the empty band between meters and lever"),
        ((200, 160), FACE, "the background right of the lever"),
        ((0, 0), SHADOW, "speed bar's sunken edge"),
        ((319, 15), HIGHLIGHT, "speed bar's sunken edge"),
        ((1, 8), SELECTION, "speed bar's fill"),
        ((318, 8), FACE, "speed bar's empty part"),
        ((1, 24), SELECTION, "ramp bar's fill"),
        ((318, 24), FACE, "ramp bar's empty part"),
        ((160, 40), SELECTION, "effort bar, full at full power"),
        ((318, 40), SELECTION, "effort bar, full at full power"),
        ((21, 88), FACE, "the thumb at the top notch"),
        ((10, 84), HIGHLIGHT, "the thumb's raised edge"),
        ((30, 92), (64, 64, 64), "the thumb's raised edge"),
        ((19, 200), SHADOW, "the channel's sunken edge below the thumb"),
        ((22, 200), HIGHLIGHT, "the channel's sunken edge below the thumb"),
        ((0, 80), BLACK, "the focus rectangle around the lever"),
    ]
    # A tick mark on both sides of the channel at each of the 12 notches, 13 pixels apart.
    for notch in range(12):
        y = 80 + 8 + 13 * notch
        expected += [((5, y), BLACK, f"left tick {notch}"), ((36, y), BLACK, f"right tick {notch}"),
                     ((5, y + 6), FACE, f"between ticks {notch}")]
    wrong = [f"{what} at {at}: {pixel[at[1]][at[0]]}, expected {colour}"
             for at, colour, what in expected if pixel[at[1]][at[0]] != colour]
    check(not wrong, "screenshot: " + "; ".join(wrong))
    speed_fill = sum(1 for x in range(1, 319) if pixel[8][x] == SELECTION)
    ramp_fill = sum(1 for x in range(1, 319) if pixel[24][x] == SELECTION)
    check(0 < speed_fill < ramp_fill < 318, f"speed fill {speed_fill} px, ramp fill {ramp_fill} px")


def ticks_of(duration):
    """Ticks of a written script's duration, seconds as the shortest decimal: "3.05s" is 61."""
    whole, _, fraction = duration.removesuffix("s").partition(".")
    return int(whole) * 20 + int(fraction.ljust(2, "0")) // 5


def render(render_exe, script, work, drive=None):
    out = os.path.join(work, "render.raw")
    drive_args = ["--drive", drive] if drive else []
    subprocess.run([render_exe, *drive_args, "--lever=" + script, "-o", out], check=True, capture_output=True,
                   timeout=120)
    with open(out, "rb") as file:
        return file.read()


def check_capture(capture_path, match_exe, render_exe, work, brake_ticks):
    """Compares the capture with zarn-render of the lever timeline that explains it (neutral, Home, End).

    The device writes whole buffers: a run of silence while it waits for the
    first header, the two primed silent buffers, then one buffer per tick.
    Returns the capture's byte offset of the first braking buffer.
    """
    found = subprocess.run([match_exe, capture_path, "-5,6"], capture_output=True, text=True, timeout=120)
    check(found.returncode == 0, f"no timeline of neutral, -5 and 6 explains the capture: {found.stderr.strip()}")
    result, *insertions = found.stdout.splitlines()
    # The disk driver never runs dry: a gap of silence can only be a late refill.
    check(not insertions, "silence inside the program's sound: " + "; ".join(insertions))
    offset, first_tick, ticks, timeline = result.split()
    first_tick, ticks = int(first_tick), int(ticks)
    with open(capture_path, "rb") as file:
        capture = file.read()
    sound_start = int(offset) * 4  # where the buffer of first_tick, the first with sound, starts
    run_start = sound_start - first_tick * BUFFER_BYTES  # where the first tick's buffer starts
    check(not any(capture[:sound_start]), "sound before the first sounding tick")
    check(run_start >= 2 * BUFFER_BYTES, "the two primed buffers of silence are missing")
    compared = (ticks - first_tick) * BUFFER_BYTES
    rendered = render(render_exe, timeline, work)[first_tick * BUFFER_BYTES:][:compared]
    check(capture[sound_start:sound_start + compared] == rendered,
          f"capture differs from zarn-render --lever={timeline}")
    held = {int(position): ticks_of(duration) for position, duration in (step.split(":") for step in timeline.split(","))}
    check(held.get(6, 0) >= brake_ticks - 6, f"only {held.get(6, 0)} braking ticks captured, about {brake_ticks} expected")
    print(f"capture: {ticks - first_tick} ticks bit-identical to zarn-render --lever={timeline}")
    return run_start + (held.get(0, 0) + held[-5]) * BUFFER_BYTES


def read_record(record_path, drive_name):
    """The record's two lines: the drive it was played on, then the script."""
    with open(record_path) as file:
        text = file.read()
    lines = text.split("\n")
    check(len(lines) == 3 and lines[2] == "", f"the record is not two lines: {text!r}")
    check(re.fullmatch(f'# drive "{re.escape(drive_name)}" fnv1a64:[0-9a-f]{{16}}', lines[0]) is not None,
          f"the record's first line does not name the drive {drive_name!r}: {lines[0]!r}")
    return lines[1]


def check_record(record_path, capture_path, render_exe, work, drive=None, drive_name="Rising scale"):
    """The record is the capture's sound, tick for tick: nothing but silence after its last tick."""
    check(os.path.exists(record_path), "no record written")
    staged = [name for name in os.listdir(work) if ".partial-" in name]
    check(not staged, f"staged files left: {staged}")
    script = read_record(record_path, drive_name)
    rendered = render(render_exe, script, work, drive)
    with open(capture_path, "rb") as file:
        capture = file.read()
    first_sound = next((i for i, byte in enumerate(capture) if byte), None)
    render_sound = next((i for i, byte in enumerate(rendered) if byte), None)
    check(first_sound is not None and render_sound is not None, "the record or the capture has no sound")
    start = first_sound - render_sound
    heard = (len(capture) - start) // BUFFER_BYTES
    recorded = len(rendered) // BUFFER_BYTES
    check(capture[start:start + len(rendered)] == rendered and not any(capture[start + len(rendered):]),
          f"the record holds {recorded} ticks; the capture is not their sound alone ({heard} buffers from the first tick)")
    print(f"record: {recorded} ticks, the capture's sound bit for bit and nothing after it")


def children(pid):
    """The processes the program started: SDL shows its X11 box from one."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as listing:
            found += [int(child) for child in listing.read().split()]
    return found


def kill(*processes):
    """Ends what a run left going, at once."""
    for process in processes:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()


def box_signal_run(args):
    """A start-up error box (no audio device) ended by a signal: the program exits 1 at once, the box goes too."""
    number = {"sigterm": signal.SIGTERM, "sigint": signal.SIGINT, "sighup": signal.SIGHUP}[args.signal_box]
    server = program = None
    work = tempfile.mkdtemp(prefix="zarn_e2e_box_")
    passed = False
    try:
        server, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="no_such_driver")
        env.pop("SDL_VIDEODRIVER", None)
        with open(os.path.join(work, "stderr.txt"), "w") as errors:
            program = subprocess.Popen([args.zarn], env=env, stdout=subprocess.DEVNULL, stderr=errors)
        deadline = time.monotonic() + 20
        while not children(program.pid):
            check(time.monotonic() < deadline and program.poll() is None, "no process showing an error box")
            time.sleep(0.1)
        box_process = children(program.pid)
        run(["xdotool", "search", "--sync", "--name", "^ZARN$"], env)
        time.sleep(0.5)  # the box up and waiting
        sent = time.monotonic()
        program.send_signal(number)
        try:
            exit_code = program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure(f"zarn still runs 10 s after {number.name} while its box is up")
        seconds = time.monotonic() - sent
        program = None
        check(exit_code == 1, f"zarn exited with {exit_code} after {number.name}, 1 expected")
        gone = all(not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z"
                   for pid in box_process)
        check(gone, "the box's process outlived the program")
        with open(os.path.join(work, "stderr.txt")) as errors:
            text = errors.read()
        check("ZARN: Failed to open the audio output device." in text, f"the box's text is not on stderr: {text}")
        print(f"signal during box: {number.name} ended zarn in {seconds * 1000:.0f} ms with exit code 1")
        check(seconds < 5, f"{number.name} took {seconds:.1f} s to end zarn")
        print("zarn end to end: passed")
        passed = True
        return 0
    except (Failure, subprocess.SubprocessError) as failure:
        print(f"zarn end to end: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        kill(program, server)
        remove_unless_failed(work, passed)


def drive_run(args):
    """A drive of the user's: the title names it, --play walks its own lever, and the record of what was
    heard is zarn-render --drive of the same file, bit for bit."""
    server = program = None
    work = tempfile.mkdtemp(prefix="zarn_e2e_drive_")
    capture_path = os.path.join(work, "capture.raw")
    record_path = os.path.join(work, "record.txt")
    script_path = os.path.join(work, "script.txt")
    with open(script_path, "w") as file:
        file.write(args.play_script + "\n")
    passed = False
    try:
        server, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=capture_path)
        env.pop("SDL_VIDEODRIVER", None)
        with open(os.path.join(work, "stderr.txt"), "w") as errors:
            program = subprocess.Popen([args.zarn, "--drive", args.drive, "--play", script_path, "--record", record_path],
                                       env=env, stdout=subprocess.DEVNULL, stderr=errors)
        run(["xdotool", "search", "--sync", "--name", f"^ZARN - {args.drive_name}$"], env)
        ticks = sum(int(step.split(":")[1][:-1]) for step in args.play_script.split(","))
        time.sleep(ticks / 20 + 1.0)  # the script, then a second at its last position
        program.send_signal(signal.SIGTERM)
        exit_code = program.wait(timeout=10)
        program = None
        check(exit_code == 0, f"zarn exited with {exit_code}")
        check_record(record_path, capture_path, args.render, work, args.drive, args.drive_name)
        record = read_record(record_path, args.drive_name)
        # Played on the built-in drive, whose lever differs, the record is refused in one line naming both.
        refused = subprocess.run([args.zarn, "--play", record_path], env=env, capture_output=True, text=True,
                                 timeout=30)
        check(refused.returncode == 2 and refused.stderr.count("\n") == 1 and
              f'recorded on the drive "{args.drive_name}"' in refused.stderr and
              'not on "Rising scale"' in refused.stderr,
              f"--play of another drive's record: exit {refused.returncode}, {refused.stderr!r}")
        # 200 000 levels of dotted key overflowed the program's stack in the TOML parser; now one line, exit 2.
        deep = os.path.join(work, "deep.toml")
        with open(deep, "w") as file:
            file.write("x" + ".x" * 200_000 + " = 1\n")
        refused = subprocess.run([args.zarn, "--drive", deep], env=env, capture_output=True, text=True, timeout=30)
        check(refused.returncode == 2 and refused.stderr == f"zarn: {deep}:1:130: nests deeper than 64 levels "
              "(tables and arrays open, with the dots of a key)\n",
              f"--drive of a deep definition: exit {refused.returncode}, {refused.stderr[:300]!r}")
        check(record.startswith(args.play_script.split(",")[0].split(":")[0] + ":"),
              f"the record {record!r} does not start where the script does")
        print("zarn end to end: passed")
        passed = True
        return 0
    except (Failure, subprocess.SubprocessError) as failure:
        print(f"zarn end to end: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        kill(program, server)
        remove_unless_failed(work, passed)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zarn", required=True)
    parser.add_argument("--render", required=True, help="zarn-render")
    parser.add_argument("--match", required=True, help="zarn_capture_match")
    parser.add_argument("--close-window", required=True, help="zarn_close_window")
    parser.add_argument("--close", choices=["button", "sigterm", "sighup"], default="button")
    parser.add_argument("--power-seconds", type=float, default=3.0, help=f"at least {SCREENSHOT_SECONDS}")
    parser.add_argument("--brake-seconds", type=float, default=1.5)
    parser.add_argument("--screenshot", help="also keep the window's screenshot here")
    parser.add_argument("--timing-bounds", action="store_true", help="fail when CPU, key to sound or pace is far off")
    parser.add_argument("--signal-box", choices=["sigterm", "sigint", "sighup"],
                        help="instead: send this signal while a start-up error box is up")
    parser.add_argument("--drive", help="instead: play this drive definition along --play-script and record it")
    parser.add_argument("--drive-name", help="the drive's name, which the window's title shows")
    parser.add_argument("--play-script", help="the lever script the drive is played along")
    args = parser.parse_args()
    if args.signal_box:
        return box_signal_run(args)
    if args.drive:
        return drive_run(args)

    work = tempfile.mkdtemp(prefix="zarn_e2e_")
    capture_path = os.path.join(work, "capture.raw")
    record_path = os.path.join(work, "record.txt")
    server = program = None
    size_log = SizeLog(capture_path)
    passed = False
    try:
        server, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=capture_path)
        env.pop("SDL_VIDEODRIVER", None)
        size_log.start()
        with open(os.path.join(work, "stderr.txt"), "w") as errors:
            program = subprocess.Popen([args.zarn, "--record", record_path], env=env, stdout=subprocess.DEVNULL,
                                       stderr=errors)
        window = run(["xdotool", "search", "--sync", "--name", "^ZARN$"], env).split()[0]
        x, y, width, height = geometry(window, env)
        check((width, height) == CLIENT, f"client area {width} x {height}")
        run(["xdotool", "windowsize", "--sync", window, "400", "300"], env)
        time.sleep(0.3)
        check(geometry(window, env)[2:] == CLIENT, "a resize from outside was not undone")

        time.sleep(0.5)  # some ticks at neutral
        run(["xdotool", "windowfocus", "--sync", window], env)
        cpu_start, wall_start = cpu_seconds(program.pid), time.monotonic()
        run(["xdotool", "key", "Home"], env)
        # The screenshot while the speed is low, so that both upper meters are part full.
        time.sleep(SCREENSHOT_SECONDS)
        shot = os.path.join(work, "window.png")
        run(["import", "-window", "root", "-crop", f"{CLIENT[0]}x{CLIENT[1]}+{x}+{y}", "+repage", shot], env)
        time.sleep(max(0.0, args.power_seconds - SCREENSHOT_SECONDS))
        key_time = time.monotonic()
        run(["xdotool", "key", "End"], env)
        time.sleep(args.brake_seconds)
        wall_end = time.monotonic()
        cpu = (cpu_seconds(program.pid) - cpu_start) / (wall_end - wall_start)

        if args.close == "button":
            run([args.close_window, window], env)
        else:
            program.send_signal(signal.SIGTERM if args.close == "sigterm" else signal.SIGHUP)
        exit_code = program.wait(timeout=10)
        program = None
        with open(os.path.join(work, "stderr.txt")) as errors:
            # SDL's disk driver announces itself; anything else would be the program's.
            text = "".join(line for line in errors if "disk i/o audio driver" not in line
                           and "Writing to file" not in line)
        check(exit_code == 0, f"zarn exited with {exit_code}: {text}")
        check(text == "", f"zarn wrote to stderr: {text}")
        size_log.running = False
        size_log.join()

        check_screenshot(shot)
        if args.screenshot:
            shutil.copyfile(shot, args.screenshot)
        brake_offset = check_capture(capture_path, args.match, args.render, work, int(args.brake_seconds * 20))
        check_record(record_path, capture_path, args.render, work)
        reached = size_log.time_reaching(brake_offset + 1)
        check(reached is not None, "the first braking buffer never reached the device")
        latency = reached - key_time
        pace = size_log.pace(wall_start, wall_end)
        print(f"cpu: {cpu * 100:.2f} % of one core while playing")
        print(f"key to sound: {latency * 1000:.0f} ms from the End key to the first braking buffer written by the device")
        print(f"pace: {pace:.2f} buffers per second written by the device while playing")
        # Generous bounds: about 1 %, 100 ms and 20 per second are expected.
        if args.timing_bounds:
            check(cpu < MAX_CPU, f"cpu {cpu * 100:.1f} % of one core, more than {MAX_CPU * 100:.0f} %")
            check(latency < MAX_LATENCY, f"key to sound {latency * 1000:.0f} ms, more than {MAX_LATENCY * 1000:.0f} ms")
            check(MIN_PACE < pace < MAX_PACE, f"pace {pace:.2f} per second, outside {MIN_PACE}..{MAX_PACE}")
        print("zarn end to end: passed")
        passed = True
        return 0
    except (Failure, subprocess.SubprocessError) as failure:
        print(f"zarn end to end: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        size_log.running = False
        for process in (program, server):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        remove_unless_failed(work, passed)


if __name__ == "__main__":
    sys.exit(main())
