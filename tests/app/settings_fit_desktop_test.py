#!/usr/bin/python3
"""The Settings window on a display scaled x2: it opens inside the screen with its sidebar and
title bar in view; Return presses the focused "Reset All Settings" (its alert opens, Escape
closes the alert only); Escape closes the window, and so does Ctrl+W.

Usage: settings_fit_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_APP SCALE PICTURE
(inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS, GTK_APP, SCALE, PICTURE = sys.argv[1:6]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Atspi, Penwhisk, active_window, control_rect,  # noqa: E402
                              forget_everything, frame_rect, on_screen, press, screenshot,
                              skip_first_run, wait_for, windows)


def open_settings(app):
    app.start_again()
    return app.wait_for_window("Settings")


def main():
    forget_everything()
    skip_first_run()
    with Penwhisk(PROGRAM, env={"QT_SCALE_FACTOR": SCALE}) as app:
        app.wait_for_log("Device architecture")
        ui = app.ui
        window = open_settings(app)
        wait_for("the whole Settings window on the screen",
                 lambda: on_screen(frame_rect(window)))
        for row in ("General", "Disable for apps"):
            assert on_screen(control_rect(ui.find("list item", row, window="Settings"))), row
        screenshot("root", PICTURE)

        reset = ui.find("push button", "Reset All Settings", window="Settings")
        for _ in range(30):
            if reset.get_state_set().contains(Atspi.StateType.FOCUSED):
                break
            press("Tab")
        assert reset.get_state_set().contains(Atspi.StateType.FOCUSED), "Tab never reached it"
        press("Return")
        app.wait_for_window("Reset Settings")
        press("Escape")
        wait_for("the alert to close", lambda: not windows("--name", "^Reset Settings$"))
        assert windows("--name", "^Settings$"), "Escape in the alert closed Settings too"

        press("Escape")
        wait_for("Escape to close Settings", lambda: not windows("--name", "^Settings$"))
        window = open_settings(app)
        wait_for("Settings to have the keys", lambda: active_window() == window)
        press("ctrl+w")
        wait_for("Ctrl+W to close Settings", lambda: not windows("--name", "^Settings$"))
        assert app.running()
    print("ok")


main()
