#!/usr/bin/python3
"""The Settings window walked with the keyboard alone. Tab leaves the General page's controls for
the sidebar; the arrow keys there show each page in turn and back; Ctrl+Tab, Ctrl+Shift+Tab,
Ctrl+PgDn and Ctrl+PgUp move between the pages from inside a page (also from the compose prompt,
which takes plain Tab as text) and wrap around at the ends. In the compose prompt, Ctrl+End and
typing keep the caret on screen: the page scrolls with it.

Usage: settings_keyboard_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import subprocess
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, Ui, forget_everything, press, skip_first_run,  # noqa: E402
                              type_keys, wait_for)

from gi.repository import Atspi  # noqa: E402

# A control only its page shows, by page in sidebar order.
PAGES = [
    ("General", ("check box", "Launch at Login")),
    ("LLM Provider", ("radio button", "OpenAI")),
    ("Compose", ("text", "Compose Prompt")),
    ("Rewrite", ("list", "Rewrite Actions")),
    ("Disable for apps", ("list", "Blacklist")),
]


def focused(ui):
    """(role, name) of the control with the keyboard focus in Settings."""
    node = next((c for c in ui.controls(window="Settings")
                 if c.get_state_set().contains(Atspi.StateType.FOCUSED)), None)
    return None if node is None else (node.get_role_name(), node.get_name())


def wait_for_page(ui, index):
    title, (role, name) = PAGES[index % len(PAGES)]
    wait_for(f"the page {title!r}", lambda: ui.controls(role, name, window="Settings"), 10)


def tab_until(ui, wanted, limit=12):
    """Presses Tab until `wanted` (role, name) has the focus; returns what had it on the way."""
    seen = []
    for _ in range(limit):
        press("Tab")
        now = wait_for("a focused control", lambda: focused(ui))
        seen.append(now)
        if now == wanted:
            return seen
    raise AssertionError(f"Tab never reached {wanted}: {seen}")


def caret_on_screen(ui, prompt):
    """Whether the character before the caret lies inside the visible part of the page."""
    offset = Atspi.Text.get_caret_offset(prompt)
    box = Atspi.Text.get_character_extents(prompt, max(offset - 1, 0), Atspi.CoordType.SCREEN)
    view = prompt.get_parent()
    while view is not None and view.get_role_name() != "scroll pane":
        view = view.get_parent()
    area = view.get_extents(Atspi.CoordType.SCREEN)
    return box.height > 0 and area.y <= box.y and box.y + box.height <= area.y + area.height


def main():
    forget_everything()
    skip_first_run()
    with Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture")
        subprocess.run([PROGRAM], check=True, capture_output=True, timeout=30)
        ui = app.ui
        wait_for_page(ui, 0)

        # General: Tab goes through the page's controls and on to the sidebar.
        seen = tab_until(ui, ("list item", "General"))
        for control in [("check box", "Launch at Login"), ("push button", "Reset All Settings")]:
            assert control in seen, seen

        # The arrows in the sidebar show every page, down and back up.
        for index in range(1, len(PAGES)):
            press("Down")
            wait_for_page(ui, index)
            wait_for("the page's row focused",
                     lambda: focused(ui) == ("list item", PAGES[index][0]))
        for index in reversed(range(len(PAGES) - 1)):
            press("Up")
            wait_for_page(ui, index)

        # From inside a page: Ctrl+Tab and Ctrl+PgDn forward, and wrapping round both ways.
        tab_until(ui, ("check box", "Launch at Login"))
        press("ctrl+Tab")
        wait_for_page(ui, 1)
        press("ctrl+Next")
        wait_for_page(ui, 2)

        # The compose prompt: Tab is text there, the page keys still work, and the page follows
        # the caret to the end of the prompt.
        prompt = ui.find("text", "Compose Prompt", window="Settings")
        tab_until(ui, ("text", "Compose Prompt"))
        press("ctrl+End")
        wait_for("the end of the prompt on screen", lambda: caret_on_screen(ui, prompt))
        type_keys("\nKeep it short.\nOne more line.\nAnd the last one.")
        wait_for("the typed text in the prompt",
                 lambda: Ui.text(prompt).endswith("And the last one."))
        wait_for("the caret on screen after typing", lambda: caret_on_screen(ui, prompt))

        press("ctrl+Next")
        wait_for_page(ui, 3)
        press("ctrl+Prior")
        wait_for_page(ui, 2)
        press("ctrl+shift+Tab")
        wait_for_page(ui, 1)
        press("ctrl+Prior", "ctrl+Prior")
        wait_for_page(ui, 4)
        press("ctrl+Tab")
        wait_for_page(ui, 0)
    print("ok")


main()
