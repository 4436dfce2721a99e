#!/usr/bin/python3
"""Leaving the first-run window at any step. Without a tray host Escape (on the provider step)
and Alt+F4 (on the welcome step) close it and Penwhisk quits, with onboarding still to do, so the
next start shows the first run again. With a tray host closing it keeps Penwhisk running in the
tray, and a second start brings the first run back.

Usage: first_run_close_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, TrayHost, active_window,  # noqa: E402
                              forget_everything, press, read_settings, wait_for, windows)


def wait_until_active(app):
    window = app.wait_for_window("Welcome")
    wait_for("the first-run window to have the keys", lambda: active_window() == window)
    return window


def closes_and_quits(keys, steps_before):
    with Penwhisk(PROGRAM) as app:
        wait_until_active(app)
        app.ui.find("label", "Welcome to Penwhisk!", window="Welcome")
        for title in steps_before:
            press("Return")
            app.ui.find("label", title, window="Welcome")
        press(keys)
        wait_for(f"{keys} to quit Penwhisk", lambda: not app.running())
        assert app.process.returncode == 0, app.process.returncode
        assert "opens again at the next start" in app.log(), app.log()
    assert read_settings().get("isOnboardingComplete") is not True


def main():
    forget_everything()
    closes_and_quits("Escape", ["Accessibility Permission", "Select LLM Provider"])
    closes_and_quits("alt+F4", [])

    with TrayHost() as tray, Penwhisk(PROGRAM) as app:
        tray.item_center()
        wait_until_active(app)
        press("Escape")
        wait_for("the first-run window to close", lambda: not windows("--name", "^Welcome$"))
        assert app.running(), "Penwhisk quit although the tray holds it"
        app.start_again()
        wait_until_active(app)
        app.ui.find("label", "Welcome to Penwhisk!", window="Welcome")
        assert not windows("--name", "^Settings$")
    print("ok")


main()
