"""Start-up figures of the real penwhisk program on the headless desktop; prints, asserts nothing.

    tests/harness/run-desktop.sh python3 bench/app/startup_bench.py build/src/app/penwhisk [runs]

- Start to ready, first run: from the start of the process to the "Welcome" window on screen.
- Start to ready, returning user: from the start of the process to the first answer to the
  cursor-menu shortcut (pressed every few milliseconds until the program logs it).
- Idle memory: a returning user's program some seconds after its start-up work (the
  "Device architecture" line included) is done: RSS, its anonymous and file-backed parts, and
  PSS (shared library pages split among the processes that map them).
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "harness"))
from penwhisk_desktop import (Penwhisk, config_dir, press, run, skip_first_run,  # noqa: E402
                              wait_for, windows)

SHORTCUT = ("Ctrl+Shift+K", "ctrl+shift+k")
IDLE_SETTLE_S = 5


def fresh_settings(**values):
    path = os.path.join(config_dir(), "settings.json")
    if os.path.exists(path):
        os.remove(path)
    if values:
        skip_first_run(**values)


def first_run_ready_s(binary):
    fresh_settings()
    start = time.monotonic()
    with Penwhisk(binary) as app:
        wait_for("the first-run window",
                 lambda: windows("--pid", str(app.pid), "--name", "^Welcome$"), interval=0.002)
        return time.monotonic() - start


def shortcut_ready_s(binary):
    fresh_settings(KeyboardShortcuts_invokeCursorMenu=SHORTCUT[0])
    start = time.monotonic()
    with Penwhisk(binary) as app:
        marker = "Invoking cursor menu from keyboard shortcut"

        def answered():
            press(SHORTCUT[1], delay_ms=0)
            return marker in app.log()

        wait_for("the shortcut to answer", answered, interval=0.0)
        return time.monotonic() - start


def status_kb(pid, field):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def pss_kb(pid):
    with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def idle_memory_kb(binary):
    fresh_settings()
    skip_first_run()
    with Penwhisk(binary) as app:
        app.wait_for_log("Device architecture")
        time.sleep(IDLE_SETTLE_S)
        return {field: status_kb(app.pid, field) for field in ("VmRSS", "RssAnon", "RssFile")} | {
            "Pss": pss_kb(app.pid)}


def summary(values, unit, scale=1.0):
    values = [v * scale for v in values]
    return (f"median {statistics.median(values):.1f} {unit} "
            f"(min {min(values):.1f}, max {max(values):.1f}, n={len(values)})")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    run("xdotool", "getmouselocation", check=True)  # the desktop answers

    first = [first_run_ready_s(binary) for _ in range(runs)]
    shortcut = [shortcut_ready_s(binary) for _ in range(runs)]
    memory = [idle_memory_kb(binary) for _ in range(runs)]

    print(f"start to ready, first run (Welcome window shown): {summary(first, 'ms', 1000)}")
    print(f"start to ready, returning user (shortcut answers): {summary(shortcut, 'ms', 1000)}")
    for field in ("VmRSS", "RssAnon", "RssFile", "Pss"):
        print(f"idle {field}: {summary([m[field] for m in memory], 'MB', 1 / 1024)}")


if __name__ == "__main__":
    main()
