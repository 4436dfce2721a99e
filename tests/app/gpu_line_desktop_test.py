#!/usr/bin/python3
"""The start-up line "Device architecture: …" names the renderer while no OpenGL driver stays
loaded in the running program: the name comes from a short-lived helper, which is gone by then.

Usage: gpu_line_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import os
import subprocess
import sys

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import Penwhisk, skip_first_run, wait_for  # noqa: E402

# Libraries of an OpenGL driver (Mesa's DRI drivers and the LLVM they load, vendor GLX back
# ends); the small dispatch libraries Qt links (libGLX, libEGL, libOpenGL) are no driver.
DRIVER_MARKERS = ("_dri.so", "libLLVM", "libGLX_mesa", "libGLX_nvidia", "libEGL_mesa",
                  "libgallium")


def mapped_driver_libraries(pid):
    with open(f"/proc/{pid}/maps", encoding="utf-8") as f:
        paths = {line.split()[-1] for line in f if "/" in line}
    return sorted(p for p in paths if any(marker in p for marker in DRIVER_MARKERS))


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children", encoding="utf-8") as f:
            found += f.read().split()
    return found


def main():
    helper = os.path.join(os.path.dirname(PROGRAM), "penwhisk-gpu-probe")
    expected = subprocess.run([helper], capture_output=True, text=True, timeout=20,
                              check=True).stdout.strip()
    assert expected, "the helper names no renderer on this desktop"

    skip_first_run()
    with Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture: ")
        lines = [line for line in app.log().splitlines() if "Device architecture: " in line]
        assert len(lines) == 1 and lines[0].endswith("Device architecture: " + expected), lines
        # The helper has ended and been reaped; its driver never was in this process.
        wait_for("the helper to be gone", lambda: not children(app.pid))
        assert app.running(), app.log()
        drivers = mapped_driver_libraries(app.pid)
        assert not drivers, f"OpenGL driver loaded in penwhisk: {drivers}"
    print("ok:", lines[0])


if __name__ == "__main__":
    main()
