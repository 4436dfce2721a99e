#!/usr/bin/python3
"""A long local-model failure in the first-run window on a small or scaled screen: the text is
wrapped within the window's width and the keyboard reaches it: Tab lands on it, the step scrolls
it wholly into view, and Retry comes after it.

Usage: first_run_failure_fit_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_APP SCALE
(inside run-desktop.sh; PENWHISK_DESKTOP_SCREEN sets the screen)."""
import sys

PROGRAM, HARNESS, GTK_APP, SCALE = sys.argv[1:5]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, control_rect, forget_everything,  # noqa: E402
                              on_screen, press, wait_for, write_settings)


def focused(ui):
    node = ui.focused(window="Welcome")
    return None if node is None else (node.get_role_name(), node.get_name())


def inside(inner, outer):
    return (inner[0] >= outer[0] and inner[1] >= outer[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


def main():
    forget_everything()
    write_settings({"selectedProviderType": "local",
                    "selectedLocalModel": "Llama-3.2-1B-Instruct-4bit"})
    # Nobody listens there: the failure names the whole address it could not reach.
    with Penwhisk(PROGRAM, env={"QT_SCALE_FACTOR": SCALE,
                                "HF_ENDPOINT": "http://127.0.0.1:9"}) as app:
        ui = app.ui
        app.wait_for_window("Welcome")
        press("Return")
        ui.find("label", "Permission Granted", window="Welcome")
        press("Return")
        ui.find("push button", "Download", window="Welcome")
        for _ in range(6):
            if focused(ui) == ("push button", "Download"):
                break
            press("Tab")
        press("Return")
        failure = ui.find("label", "Failed to load model: *", window="Welcome")
        assert "127.0.0.1:9" in failure.get_name(), failure.get_name()

        for _ in range(8):
            if focused(ui) == ("label", failure.get_name()):
                break
            press("Tab")
        assert focused(ui) == ("label", failure.get_name()), focused(ui)
        window = control_rect(ui.find("dialog", "Welcome"))

        def whole_in_view():
            shown = control_rect(ui.find("label", "Failed to load model: *", window="Welcome"))
            return on_screen(shown) and inside(shown, window)
        wait_for("the whole failure in view", whole_in_view)
        press("Tab")
        wait_for("Retry after the failure", lambda: focused(ui) == ("push button", "Retry"))
    print("ok")


main()
