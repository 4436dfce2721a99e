#!/usr/bin/python3
"""The first-run window with Return alone, as a person with the keyboard goes through it: every
Return goes one step on, never back, and after each step the focus is on a control in view (Next,
Finish or the step's first control), never on Back. Tab reaches "API Key"; the key is typed and
Return goes on from the field.

Usage: first_run_return_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, Ui, control_rect, forget_everything,  # noqa: E402
                              on_screen, press, read_settings, stored_secret, type_keys,
                              wait_for, windows)

KEY = "sk-return-only-7"
STEPS = ["Welcome to Penwhisk!", "Accessibility Permission", "Select LLM Provider", "All Set!"]


def focus_after_step(ui, title):
    """(role, name) of the focused control once `title` is shown; it must be in view and not
    Back."""
    ui.find("label", title, window="Welcome")
    node = wait_for(f"a focused control on {title!r}", lambda: ui.focused(window="Welcome"))
    where = (node.get_role_name(), node.get_name())
    assert where != ("push button", "Back"), f"{title}: the focus is on Back"
    assert on_screen(control_rect(node)), f"{title}: the focused {where} is not in view"
    return where


def focused(ui):
    node = ui.focused(window="Welcome")
    return None if node is None else (node.get_role_name(), node.get_name())


def shown_step(ui):
    return next(title for title in STEPS if ui.controls("label", title, window="Welcome"))


def main():
    forget_everything()
    with Penwhisk(PROGRAM) as app:
        ui = app.ui
        app.wait_for_window("Welcome")
        assert focus_after_step(ui, STEPS[0]) == ("push button", "Next")
        press("Return")
        assert focus_after_step(ui, STEPS[1]) == ("push button", "Next")
        press("Return")
        # No key yet, so Next waits: the step's first control, the provider choice, has it.
        assert focus_after_step(ui, STEPS[2]) == ("radio button", "OpenAI")
        assert shown_step(ui) == STEPS[2]

        key = ui.find("password text", "API Key", window="Welcome")
        for _ in range(10):
            if focused(ui) == ("password text", "API Key"):
                break
            press("Tab")
        wait_for("the focus in API Key", lambda: focused(ui) == ("password text", "API Key"), 2)
        type_keys(KEY)
        wait_for("the whole key in the field", lambda: Ui.length(key) == len(KEY))
        wait_for("the key in the Secret Service", lambda: stored_secret("openAIApiKey") == KEY)
        press("Return")
        assert focus_after_step(ui, STEPS[3]) == ("push button", "Finish")
        press("Return")
        wait_for("the first-run window to close", lambda: not windows("--name", "^Welcome$"))
        assert read_settings().get("isOnboardingComplete") is True
    print("ok")


main()
