#!/usr/bin/python3
"""The cursor-menu shortcut as a person records it in Settings: a combination recorded, then
another one recorded over it (the first press of a new recording must not erase the stored one),
a bare letter refused with a message, and the new combination pressed in another application,
where it opens the compose panel while the old one no longer does anything.

Usage: shortcut_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS, GTK_APP = sys.argv[1:4]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (OpenAIServer, Penwhisk, TargetApp, forget_everything,  # noqa: E402
                              press, read_settings, skip_first_run, wait_for)

STORED = "KeyboardShortcuts_invokeCursorMenu"
INVOKED = "Invoking cursor menu from keyboard shortcut"


def stored_shortcut():
    return read_settings().get(STORED)


def main():
    forget_everything()
    with OpenAIServer(["Hi"]) as server:
        skip_first_run(openAIBaseDomain=server.base_url)
        with Penwhisk(PROGRAM) as app:
            app.wait_for_log("Device architecture")
            app.start_again()
            ui = app.ui
            recorder = ui.find("text", "Keyboard Shortcut", window="Settings")

            ui.click(recorder)
            press("ctrl+alt+k")
            wait_for("the first combination stored", lambda: stored_shortcut() == "Ctrl+Alt+K")

            # A new recording: a bare letter is refused and the stored one stays.
            ui.click(recorder)
            press("a")
            ui.find("label", "Add Ctrl, Alt or Super*", window="Settings")
            assert stored_shortcut() == "Ctrl+Alt+K", read_settings()
            press("ctrl+shift+j")
            wait_for("the new combination stored", lambda: stored_shortcut() == "Ctrl+Shift+J")
            ui.wait_until_gone("label", "Add Ctrl, Alt or Super*", window="Settings")

            with TargetApp(["/usr/bin/python3", GTK_APP], "--multi", "Dear team,\n",
                           "--focus", "multi") as target:
                target.wait_until_active()
                press("ctrl+alt+k")  # the old combination is no longer taken from the desktop
                press("ctrl+shift+j")
                app.wait_for_log(INVOKED)
                wait_for("the compose panel", lambda: ui.controls("text", window=""))
                assert app.log().count(INVOKED) == 1, app.log()
    print("ok")


main()
