#!/usr/bin/env python3
"""Measures how long the program takes from its start until its window is shown.

Starts a private X server (Xvfb), then starts the program REPEAT times and polls the X
server until the main window is mapped and visible; prints each time and the median.
Needs the Debian packages xvfb and xdotool.

Usage: bench/window-startup.py [--repeat 20]
"""

import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAM = ROOT / "build" / "app" / "codbarras"
CAPTION = "Atualização da tabela produto"


def window_visible(environment):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", CAPTION],
                           env=environment, capture_output=True)
    return found.returncode == 0 and found.stdout.strip() != b""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=20)
    arguments = parser.parse_args()

    number = next(n for n in range(77, 200) if not Path(f"/tmp/.X{n}-lock").exists())
    display = f":{number}"
    # -noreset: otherwise the server resets whenever its last client leaves, and turns away
    # whoever connects meanwhile.
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    environment = dict(os.environ, DISPLAY=display)
    environment.pop("WAYLAND_DISPLAY", None)
    environment.pop("QT_QPA_PLATFORM", None)
    time.sleep(1)
    if xvfb.poll() is not None:
        raise SystemExit("Xvfb did not start")
    times = []
    try:
        with tempfile.TemporaryDirectory() as directory:
            for _ in range(arguments.repeat):
                start = time.perf_counter()
                program = subprocess.Popen([PROGRAM], cwd=directory, env=environment,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                while not window_visible(environment):
                    if time.perf_counter() - start > 10:
                        raise SystemExit(f"the window did not appear within 10 s (start {len(times) + 1}, display {display})")
                times.append((time.perf_counter() - start) * 1000)
                program.send_signal(signal.SIGTERM)
                program.wait(timeout=10)
    finally:
        xvfb.terminate()
        xvfb.wait()
    print("window shown after (ms):", " ".join(f"{t:.0f}" for t in times))
    print(f"median {statistics.median(times):.0f} ms, max {max(times):.0f} ms "
          f"(polling adds up to one xdotool call, a few ms)")


if __name__ == "__main__":
    main()
