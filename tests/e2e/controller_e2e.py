#!/usr/bin/env python3
"""Game controllers, --record and --play, end to end on a virtual X server with SDL's disk audio.

Run 1 (--record): SDL virtual joysticks are plugged into the running program
(a one-axis lever, then a gamepad) and moved, mixed with a key press and an
unplugging; the lever must follow them as the mapping says: a resting axis is
no input, the last input wins, a controller plugged back is taken up again.
The recorded script must hold exactly that sequence of positions, zarn-render
of it must be bit for bit the captured sound from the first tick to the end,
and the trackbar must show a controller's move.

Run 2 (--play of that file, --record again): no input at all; the second
record must be the first one with the lever left where the script ended, and
zarn-render of it the capture, again to the end.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

from zarn_e2e import (BUFFER_BYTES, CLIENT, HIGHLIGHT, Failure, check, geometry, read_pixels, remove_unless_failed,
                      run, start_xvfb, ticks_of)

DARK_EDGE = (64, 64, 64)  # the thumb's lower right edge
PICK_UP = 1.5  # seconds: the program looks for new controllers once a second
NOTCH_PITCH = 13  # pixels between notches on the trackbar

# What run 1 does, and the lever positions it must leave in the record, in order.
EXPECTED = [0, -5, 6, 3, -5, -4, -3, 0, -1, -2, 6]


def strip_driver_lines(path):
    with open(path) as errors:
        return "".join(line for line in errors if "disk i/o audio driver" not in line and "Writing to file" not in line)


def runs(script):
    return [(int(position), ticks_of(duration)) for position, duration in (step.split(":") for step in script.split(","))]


def thumb_at(png, notch):
    """Whether the trackbar's thumb, and only it, is drawn at this notch."""
    pixel = read_pixels(png)
    rows = (notch + 5) * NOTCH_PITCH
    here = pixel[84 + rows][10] == HIGHLIGHT and pixel[92 + rows][30] == DARK_EDGE
    top = pixel[84][10] == HIGHLIGHT
    return here and (notch == -5 or not top)


class Program:
    def __init__(self, args, work, name, options, env):
        self.capture = os.path.join(work, name + ".raw")
        self.errors = os.path.join(work, name + ".err")
        self.env = dict(env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.capture)
        self.close_window = args.close_window
        with open(self.errors, "w") as errors:
            self.process = subprocess.Popen([args.zarn, *options], env=self.env, stdin=subprocess.PIPE,
                                            stdout=subprocess.DEVNULL, stderr=errors, text=True)
        self.window = run(["xdotool", "search", "--sync", "--name", "^ZARN$"], self.env).split()[0]

    def send(self, *commands, wait=0.3):
        for command in commands:
            self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        time.sleep(wait)

    def press(self, *buttons):
        """Each button down for a while, then up: the program sees one press."""
        for button in buttons:
            self.send(f"button {button} 1")
            self.send(f"button {button} 0", wait=0.2)

    def key(self, name, wait):
        run(["xdotool", "windowfocus", "--sync", self.window, "key", name], self.env)
        time.sleep(wait)

    def screenshot(self, path):
        x, y, _, _ = geometry(self.window, self.env)
        run(["import", "-window", "root", "-crop", f"{CLIENT[0]}x{CLIENT[1]}+{x}+{y}", "+repage", path], self.env)

    def close(self):
        run([self.close_window, self.window], self.env)
        code = self.process.wait(timeout=10)
        text = strip_driver_lines(self.errors)
        check(code == 0, f"zarn exited with {code}: {text}")
        check(text == "", f"zarn wrote to stderr: {text}")
        with open(self.capture, "rb") as file:
            return file.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def render(render_exe, script, work):
    out = os.path.join(work, "render.raw")
    subprocess.run([render_exe, "--lever", script, "-o", out], check=True, capture_output=True, timeout=120)
    with open(out, "rb") as file:
        return file.read()


def check_sound(capture, rendered, what):
    """The capture from its first tick on is the rendered record, bit for bit, and silence after it.

    The device plays silence until the first header comes, then the two primed
    silent buffers, then one buffer per tick: the first sound of both sets the
    place of the first tick in the capture. At the end the program pauses the
    device and records the ticks it had begun to play, so the record and the
    capture end together; a late refill would put a buffer of silence between
    two ticks.
    """
    first_sound = next((i for i, byte in enumerate(capture) if byte), None)
    render_sound = next((i for i, byte in enumerate(rendered) if byte), None)
    check(first_sound is not None and render_sound is not None, f"{what}: no sound")
    start = first_sound - render_sound
    check(start >= 2 * BUFFER_BYTES, f"{what}: the two primed buffers of silence are missing")
    ticks = len(rendered) // BUFFER_BYTES
    heard = (len(capture) - start) // BUFFER_BYTES
    for at in range(0, len(rendered), BUFFER_BYTES):
        if capture[start + at:start + at + BUFFER_BYTES] != rendered[at:at + BUFFER_BYTES]:
            raise Failure(f"{what}: tick {at // BUFFER_BYTES + 1} of the record's {ticks} differs from zarn-render "
                          f"({heard} buffers captured from the first tick)")
    check(not any(capture[start + len(rendered):]), f"{what}: sound after the record's {ticks} ticks")
    print(f"{what}: {ticks} ticks bit-identical to zarn-render of the record, and silence after them")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zarn", required=True, help="zarn built with the virtual joystick hook")
    parser.add_argument("--render", required=True, help="zarn-render")
    parser.add_argument("--close-window", required=True, help="zarn_close_window")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="zarn_controller_e2e_")
    server = program = None
    passed = False
    try:
        server, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display)
        env.pop("SDL_VIDEODRIVER", None)
        first_record = os.path.join(work, "first.txt")
        program = Program(args, work, "first", ["--record", first_record], env)
        time.sleep(0.6)                          # neutral
        program.send("attach throttle", wait=PICK_UP)  # resting at its middle: no move
        program.send("axis 0 -32768", wait=1.5)  # full power
        program.key("End", 0.8)                  # the key wins; the axis rests at full power
        program.send("axis 0 12000", wait=0.6)   # across into notch 3
        shot = os.path.join(work, "notch3.png")
        program.screenshot(shot)
        program.send("detach", wait=0.5)         # unplugged: it keeps playing at 3
        program.send("attach throttle", wait=PICK_UP)
        program.send("axis 0 -32768", wait=0.6)  # plugged back: taken up again
        program.send("detach")
        program.send("attach gamepad", wait=PICK_UP)
        program.press(10, 12, 0, 9, 11)          # right shoulder, D-pad down, A, left shoulder, D-pad up
        program.send("axis 0 32767", wait=0.6)   # the left stick to the right: full brake
        first = program.close()
        program = None

        check(thumb_at(shot, 3), "the trackbar's thumb is not at notch 3 after the axis moved there")
        with open(first_record) as file:
            record = file.read()
        lines = record.split("\n")
        check(len(lines) == 3 and lines[2] == "" and lines[0].startswith('# drive "Rising scale" fnv1a64:'),
              f"the record is not the drive's line and the script: {record!r}")
        script = lines[1]
        steps = runs(script)
        positions = [position for position, _ in steps]
        check(positions == EXPECTED, f"recorded positions {positions}, expected {EXPECTED}")
        ticks = sum(count for _, count in steps)
        check_sound(first, render(args.render, script, work), "run 1 (controllers, --record)")

        second_record = os.path.join(work, "second.txt")
        program = Program(args, work, "second", ["--play", first_record, "--record", second_record], env)
        time.sleep(ticks / 20 + 1.0)
        second = program.close()
        program = None
        with open(second_record) as file:
            second_script = file.read().split("\n")[1]
        replayed = runs(second_script)
        check(replayed[:-1] == steps[:-1] and replayed[-1][0] == steps[-1][0] and replayed[-1][1] > steps[-1][1],
              f"the replay's record {replayed} does not continue the first one {steps}")
        check_sound(second, render(args.render, second_script, work), "run 2 (--play of the record, --record)")
        print(f"record: {script}")
        print("controller end to end: passed")
        passed = True
        return 0
    except (Failure, subprocess.SubprocessError, OSError) as failure:
        print(f"controller end to end: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if program is not None:
            program.stop()
        if server is not None:
            server.terminate()
            server.wait()
        remove_unless_failed(work, passed)


if __name__ == "__main__":
    sys.exit(main())
