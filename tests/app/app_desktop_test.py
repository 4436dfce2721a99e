#!/usr/bin/python3
"""Runs Penwhisk on the test desktop with a tray host (trayer) and a fresh home: the first-run
window opens, the tray menu opens from the tray item, "Settings…" opens the Settings window and
"Quit" ends the program. Pictures go to the folder given as the second argument.

Usage: app_desktop_test.py PENWHISK_BINARY ARTIFACT_DIR (inside run-desktop.sh)."""
import os
import subprocess
import sys
import tempfile
import time

PROGRAM, ARTIFACTS = sys.argv[1], sys.argv[2]
TIMEOUT_S = 20


def run(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout.strip()


def wait_for(what, probe, timeout=TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = probe()
        if result:
            return result
        time.sleep(0.1)
    raise SystemExit(f"timed out waiting for {what}")


def windows(*query):
    return run("xdotool", "search", "--onlyvisible", *query).split()


def shoot(window, name):
    path = os.path.join(ARTIFACTS, name + ".png")
    subprocess.run(["import", "-window", window, path], check=True)
    print("saved", path)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                             "request", "--height", "28", "--SetDockType", "true",
                             "--transparent", "false", "--tint", "0x303030"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = tempfile.TemporaryFile(mode="w+")
    app = None
    try:
        tray_window = wait_for("the tray host", lambda: windows("--class", "trayer"))[0]
        app = subprocess.Popen([PROGRAM], stdout=log, stderr=log)

        # A fresh home: onboarding is incomplete, so the first-run window opens.
        welcome = wait_for("the first-run window", lambda: windows("--name", "^Welcome$"))[0]
        time.sleep(0.5)
        shoot(welcome, "desktop-first-run")

        # The tray item: the one icon docked in the tray host.
        def tray_icon_geometry():
            geometry = run("xdotool", "getwindowgeometry", "--shell", tray_window)
            values = dict(line.split("=") for line in geometry.splitlines() if "=" in line)
            return values if int(values.get("WIDTH", "0")) >= 16 else None
        geometry = wait_for("the tray item", tray_icon_geometry)
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2

        before = set(windows("--class", "penwhisk"))
        run("xdotool", "mousemove", str(x), str(y), "click", "3")
        menu = wait_for("the tray menu",
                        lambda: list(set(windows("--class", "penwhisk")) - before))[0]
        time.sleep(0.3)
        shoot("root", "desktop-tray-menu")

        # Down, Down: "Check for Updates…", then "Settings…" (dividers are skipped).
        run("xdotool", "key", "--window", menu, "Down", "Down", "Return")
        settings = wait_for("the Settings window", lambda: windows("--name", "^Settings$"))[0]
        time.sleep(0.5)
        shoot(settings, "desktop-settings")

        run("xdotool", "mousemove", str(x), str(y), "click", "3")
        menu = wait_for("the tray menu again", lambda: list(
            set(windows("--class", "penwhisk")) - before - {settings, welcome}))[0]
        time.sleep(0.3)
        # Down three times: "Check for Updates…", "Settings…", "Quit".
        run("xdotool", "key", "--window", menu, "Down", "Down", "Down", "Return")
        code = app.wait(timeout=TIMEOUT_S)
        log.seek(0)
        output = log.read()
        print(output)
        if code != 0:
            raise SystemExit(f"penwhisk exited with {code}")
        if "No system tray" in output:
            raise SystemExit("the tray host was not found")
        print("ok")
    finally:
        if app and app.poll() is None:
            if os.environ.get("PENWHISK_DEBUG_HANG"):
                print(run("gdb", "-batch", "-p", str(app.pid), "-ex", "thread apply all bt"))
            app.kill()
            log.seek(0)
            print(log.read())
        tray.terminate()
        tray.wait()


main()
