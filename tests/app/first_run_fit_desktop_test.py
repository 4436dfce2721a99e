#!/usr/bin/python3
"""The first-run window on a screen too low for it (a 1366x768 laptop, or a display scaled x2):
it opens inside the screen with its title bar and Back/Next/Finish in view, and a person goes
through it with the keyboard alone: Return on each step, Tab to "API Key", the key typed, Return,
Return on Finish. It asks the window manager for no minimise or maximise (moving and closing
only), and while it is
open a second start brings it forward (also out of a minimised state) instead of Settings.

Usage: first_run_fit_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_APP SCALE PICTURE
(inside run-desktop.sh; PENWHISK_DESKTOP_SCREEN sets the screen)."""
import sys

PROGRAM, HARNESS, GTK_APP, SCALE, PICTURE = sys.argv[1:6]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Atspi, Penwhisk, TargetApp, Ui, active_window,  # noqa: E402
                              control_rect, forget_everything, frame_rect, on_screen,
                              press, read_settings, run, screen_size, screenshot, stored_secret,
                              type_keys, wait_for, windows)

KEY = "sk-keys-only-42"


def focused(control):
    return control.get_state_set().contains(Atspi.StateType.FOCUSED)


def main():
    forget_everything()
    with Penwhisk(PROGRAM, env={"QT_SCALE_FACTOR": SCALE}) as app:
        ui = app.ui
        window = app.wait_for_window("Welcome")
        ui.find("label", "Welcome to Penwhisk!", window="Welcome")
        wait_for("the whole first-run window on the screen",
                 lambda: on_screen(frame_rect(window)))
        next_button = ui.find("push button", "Next", window="Welcome")
        assert on_screen(control_rect(next_button)), (control_rect(next_button), screen_size())
        screenshot("root", PICTURE)

        # The Motif hints ask for moving and closing only: no minimise, maximise or resize
        # (openbox draws its buttons all the same; other window managers leave them out).
        hints = run("xprop", "-id", window, "_MOTIF_WM_HINTS")
        flags, functions = (int(v, 16) for v in hints.split("=")[1].split(",")[:2])
        assert flags & 1 and functions == 4 | 32, hints

        # Hidden behind another application, then minimised by the window manager's own means:
        # a second start brings it back in front, and opens no Settings window.
        with TargetApp(["/usr/bin/python3", GTK_APP]) as target:
            target.wait_until_active()
            run("xdotool", "windowminimize", window)
            wait_for("the first-run window minimised",
                     lambda: window not in windows("--name", "^Welcome$"))
            app.start_again()
            wait_for("the first-run window in front", lambda: active_window() == window)
            assert not windows("--name", "^Settings$"), "Settings opened during onboarding"
        wait_for("the first-run window in front", lambda: active_window() == window)

        # The keyboard alone: the focus starts on Next.
        press("Return")
        ui.find("label", "Accessibility Permission", window="Welcome")
        ui.find("label", "Permission Granted", window="Welcome")
        press("Return")
        ui.find("label", "Select LLM Provider", window="Welcome")
        key = ui.find("password text", window="Welcome")
        for _ in range(20):
            if focused(key):
                break
            press("Tab")
        assert focused(key), "Tab never reached the API Key field"
        type_keys(KEY)
        wait_for("the whole key in the field", lambda: Ui.length(key) == len(KEY))
        wait_for("the key in the Secret Service", lambda: stored_secret("openAIApiKey") == KEY)
        press("Return")
        ui.find("label", "All Set!", window="Welcome")
        finish = ui.find("push button", "Finish", window="Welcome")
        assert on_screen(control_rect(finish)), (control_rect(finish), screen_size())
        press("Return")
        wait_for("the first-run window to close", lambda: not windows("--name", "^Welcome$"))
        assert read_settings().get("isOnboardingComplete") is True
    print("ok")


main()
