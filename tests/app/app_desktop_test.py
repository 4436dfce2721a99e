#!/usr/bin/python3
"""The application shell on the test desktop, from a fresh home: the first-run window opens; a tray
host that starts only after Penwhisk still gets its tray item; the tray menu's "Settings…" opens
the Settings window; a second start of the program, while the first run is not finished, brings
the running one's first-run window forward (not Settings) and ends; "Quit" ends the program. Pictures go to the folder given as the last argument.

Usage: app_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP ARTIFACT_DIR
(inside run-desktop.sh)."""
import os
import subprocess
import sys
import time

PROGRAM, HARNESS, _, ARTIFACTS = sys.argv[1:5]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (TIMEOUT_S, Penwhisk, TrayHost, active_window,  # noqa: E402
                              forget_everything, press, screenshot, wait_for, windows)


def shoot(window, name):
    path = os.path.join(ARTIFACTS, name + ".png")
    time.sleep(0.3)  # let the window finish painting; the picture is for a person to look at
    screenshot(window, path)
    print("saved", path)


def main():
    forget_everything()
    with Penwhisk(PROGRAM) as app:
        welcome = app.wait_for_window("Welcome")
        app.wait_for_log("No system tray")
        shoot(welcome, "desktop-first-run")

        # The panel comes up after the program (an autostart race): the item docks all the same.
        with TrayHost() as tray:
            tray.open_menu(app)
            shoot("root", "desktop-tray-menu")
            # "Check for Updates…", then "Settings…" (the dividers are skipped).
            press("Down", "Down", "Return")
            settings = app.wait_for_window("Settings")
            shoot(settings, "desktop-settings")

            # Closed, then the program started again: the running one brings its first-run
            # window forward, the new process ends at once.
            press("alt+F4")
            wait_for("the Settings window to close", lambda: not windows("--name", "^Settings$"))
            second = subprocess.run([PROGRAM], capture_output=True, text=True, timeout=TIMEOUT_S)
            assert second.returncode == 0, second
            wait_for("the first-run window in front", lambda: active_window() == welcome)
            assert not windows("--name", "^Settings$"), "Settings opened during the first run"
            assert app.running()

            tray.open_menu(app)
            press("Down", "Down", "Down", "Return")  # "Quit"
            code = app.process.wait(timeout=TIMEOUT_S)
            assert code == 0, f"penwhisk exited with {code}"
    print("ok")


main()
