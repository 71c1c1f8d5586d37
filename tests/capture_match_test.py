#!/usr/bin/env python3
"""zarn_capture_match on captures made from zarn-render's output.

The program's frames with runs of zero frames inserted (inside a buffer and
between two) are accepted; each insertion is reported where it is, and the
capture with them taken out is the program's sound again. A capture that lacks
a frame of the program, or that has a foreign non-zero frame, is refused.
"""

import argparse
import os
import subprocess
import sys
import tempfile

FRAME = 4  # bytes: 16-bit stereo
BUFFER = 2205  # frames a tick
SCRIPT = "0:3t,-5:40t,6:20t"  # the last tick is cut off, as at the end of a live run
LEAD = 7 * BUFFER  # frames of silence before the run, as the device plays while it waits


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--render", required=True)
    parser.add_argument("--match", required=True)
    args = parser.parse_args()
    failures = []

    with tempfile.TemporaryDirectory(prefix="zarn_match_") as work:
        rendered_path = os.path.join(work, "render.raw")
        subprocess.run([args.render, "--lever=" + SCRIPT, "-o", rendered_path], check=True, capture_output=True)
        with open(rendered_path, "rb") as file:
            program = bytes(LEAD * FRAME) + file.read()

        def match(capture, keep=None):
            path = os.path.join(work, "capture.raw")
            with open(path, "wb") as file:
                file.write(capture)
            command = [args.match, path, "-5,6"] + ([keep] if keep else [])
            return subprocess.run(command, capture_output=True, text=True)

        def insert(capture, frame, count, what=b"\0\0\0\0"):
            return capture[:frame * FRAME] + what * count + capture[frame * FRAME:]

        mid_buffer = LEAD + 10 * BUFFER + 1000
        boundary = LEAD + 30 * BUFFER
        cases = [
            ("no insertion", program, []),
            ("4 frames inside a buffer", insert(program, mid_buffer, 4), [(mid_buffer, 4, 10)]),
            # The program's buffer 30 starts at capture frame boundary + 4 once the first run is in.
            ("two runs, one between two buffers",
             insert(insert(program, mid_buffer, 4), boundary + 4, 1357), [(mid_buffer, 4, 10), (boundary + 4, 1357, 30)]),
        ]
        for name, capture, expected in cases:
            kept = os.path.join(work, "kept.raw")
            found = match(capture, kept)
            if found.returncode != 0:
                failures.append(f"{name}: refused: {found.stderr.strip()}")
                continue
            result, *lines = found.stdout.splitlines()
            offset, first_tick, ticks, script = result.split()
            # The first powered tick at standstill is silent: tick 4 is the first with sound.
            if script != "0:0.15s,-5:2s,6:0.95s" or (int(offset), int(first_tick)) != (LEAD + 4 * BUFFER, 4):
                failures.append(f"{name}: timeline {script} at frame {offset}")
            got = [tuple(int(field) for field in line.split()[1:4]) for line in lines]
            # A run is reported at its first zero that the program's own zero frames cannot take: a few frames on.
            if [(count, tick) for _, count, tick in got] != [(count, tick) for _, count, tick in expected] or any(
                    not 0 <= frame - at <= 64 for (frame, _, _), (at, _, _) in zip(got, expected)):
                failures.append(f"{name}: insertions {got}, expected {expected}")
            with open(kept, "rb") as file:
                if file.read() != program:
                    failures.append(f"{name}: the capture without its insertions is not the program's sound")
            print(f"{name}: {found.stdout.strip()}")

        refused = [
            ("a frame of the program missing", program[:mid_buffer * FRAME] + program[(mid_buffer + 1) * FRAME:]),
            ("a foreign frame inserted", insert(program, mid_buffer, 1, b"\1\0\0\0")),
        ]
        for name, capture in refused:
            found = match(capture)
            if found.returncode == 0:
                failures.append(f"{name}: accepted: {found.stdout.strip()}")
            else:
                print(f"{name}: refused: {found.stderr.strip()}")

    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
