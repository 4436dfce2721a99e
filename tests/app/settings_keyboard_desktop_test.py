#!/usr/bin/python3
"""The Settings window walked with the keyboard alone. Tab leaves the General page's controls for
the sidebar; the arrow keys there show each page in turn and back; the arrows move the provider
choice and keep the keyboard on it; Ctrl+Tab, Ctrl+Shift+Tab,
Ctrl+PgDn and Ctrl+PgUp move between the pages from inside a page (also from the compose prompt,
which takes plain Tab as text) and wrap around at the ends. In the compose prompt, Ctrl+End and
typing keep the caret on screen: the page scrolls with it.

Usage: settings_keyboard_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, Ui, forget_everything, press,  # noqa: E402
                              read_settings, skip_first_run, type_keys, wait_for)

from gi.repository import Atspi  # noqa: E402

# Below the editor's last line: its padding and bottom margin.
END_PADDING = 30

# A control only its page shows, by page in sidebar order.
PAGES = [
    ("General", ("check box", "Launch at Login")),
    ("LLM Provider", ("radio button", "OpenAI")),
    ("Compose", ("text", "Compose Prompt")),
    ("Rewrite", ("list", "Rewrite Actions")),
    ("Disable for apps", ("list", "Blacklist")),
]


def focused(ui):
    """(role, name) of the control with the keyboard focus in Settings; for a list, its current
    item, on which the keys act."""
    nodes = [c for c in ui.controls(window="Settings")
             if c.get_state_set().contains(Atspi.StateType.FOCUSED)]
    for node in nodes:
        if node.get_role_name() == "list":
            item = next((c for c in nodes if c.get_parent() == node), None)
            return None if item is None else ("list item", item.get_name())
    node = next((c for c in nodes if c.get_role_name() != "list item"), None)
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


def end_on_screen(prompt):
    """Whether the end of the prompt, where the caret is, lies inside the visible part of the
    page. The editor grows with its text and its last line is at its bottom edge. (Qt reports
    the extents of a plain-text editor's characters from the top of their paragraph, not of the
    editor, so they cannot tell.)"""
    box = prompt.get_extents(Atspi.CoordType.SCREEN)
    # What the containers show of the prompt: the page's scrolled area clips it.
    top, bottom = -10**6, 10**6
    view = prompt.get_parent()
    while view is not None and view.get_role_name() != "application":
        area = view.get_extents(Atspi.CoordType.SCREEN)
        if area.height > 0:
            top, bottom = max(top, area.y), min(bottom, area.y + area.height)
        view = view.get_parent()
    end = box.y + box.height - END_PADDING
    return top < end <= bottom


def main():
    forget_everything()
    skip_first_run()
    with Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture")
        app.start_again()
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

        # The provider is a choice of one: the arrows move it, and the keyboard stays on it
        # while the page shows the other provider's rows.
        tab_until(ui, ("radio button", "OpenAI"))
        press("Right")
        wait_for("Claude stored", lambda: read_settings().get("selectedProviderType") == "claude")
        wait_for("the focus on Claude", lambda: focused(ui) == ("radio button", "Claude"))
        press("Left")
        wait_for("OpenAI stored", lambda: read_settings().get("selectedProviderType") == "openAI")
        wait_for("the focus on OpenAI", lambda: focused(ui) == ("radio button", "OpenAI"))

        press("ctrl+Next")
        wait_for_page(ui, 2)

        # The compose prompt: Tab is text there, the page keys still work, and the page follows
        # the caret to the end of the prompt.
        prompt = ui.find("text", "Compose Prompt", window="Settings")
        tab_until(ui, ("text", "Compose Prompt"))
        assert not end_on_screen(prompt), "the prompt's end shown before the keys moved there"
        press("ctrl+End")
        wait_for("the end of the prompt on screen", lambda: end_on_screen(prompt))
        for line in ["Keep it short.", "One more line.", "And another one.", "And the last."]:
            press("Return")
            type_keys(line)
        wait_for("the typed text in the prompt", lambda: Ui.text(prompt).endswith(
            "\nAnd another one.\nAnd the last."))
        wait_for("the caret on screen after typing", lambda: end_on_screen(prompt))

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
