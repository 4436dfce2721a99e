#!/usr/bin/python3
"""The Rewrite page's rows as a screen reader, a keyboard user and a pointer user meet them.
Through AT-SPI every row is a list item named by its action, checked while the action is on, its
description saying "On." or "Off." and its keys. A click on a row's switch turns its action off.
With the keys alone, Tab reaches the list, the arrows choose a row, Space turns its action off
and on again, Return and F2 open the action editor on it (nothing opens for "Copy"; Tab leaves
the editor's prompt without typing into it), and Alt+Down and Alt+Up move it (the row keeps the
focus and says its new position); after Remove the focus is on the row that took the removed
one's place. Each change is read back from the settings file.

Usage: settings_rewrite_rows_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, Ui, click, control_rect,  # noqa: E402
                              forget_everything, poll, press, skip_first_run, stored_json,
                              wait_for, windows)

from gi.repository import Atspi  # noqa: E402

PROTECTED = ("Copy", "Paste")


def stored_actions():
    return stored_json("storedActions") or []


def enabled_of(name):
    return next(a["enabled"] for a in stored_actions() if a["name"] == name)


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def rows(ui):
    return children(ui.find("list", "Rewrite Actions", window="Settings"))


def row_named(ui, name):
    return wait_for(f"the row {name!r}",
                    lambda: next((r for r in rows(ui) if r.get_name() == name), None))


def stored_names():
    return [a["name"] for a in stored_actions()]


def has_state(node, state):
    return node.get_state_set().contains(state)


def is_checked(node):
    return has_state(node, Atspi.StateType.CHECKED)


def focused_row_node(ui):
    """The current row while the list has the focus (Qt marks the current row focused also
    while the list is not)."""
    rewrite = ui.find("list", "Rewrite Actions", window="Settings")
    if not has_state(rewrite, Atspi.StateType.FOCUSED):
        return None
    return next((r for r in rows(ui) if has_state(r, Atspi.StateType.FOCUSED)), None)


def focused_row(ui):
    row = focused_row_node(ui)
    return None if row is None else row.get_name()


def focused_description(ui):
    row = focused_row_node(ui)
    return "" if row is None else row.get_description()


def focused_in(ui, window):
    return next(((c.get_role_name(), c.get_name()) for c in ui.controls(window=window)
                 if c.get_state_set().contains(Atspi.StateType.FOCUSED)
                 and c.get_role_name() != "filler"), None)


def click_switch(row):
    """Clicks the switch at the row's right end (26 x 15, 8 from the edge)."""
    left, top, right, bottom = control_rect(row)
    click(right - 8 - 13, (top + bottom) // 2)


def editor_open():
    return bool(windows("--name", "^Edit Action$"))


def close_editor(ui, expected_name):
    name = ui.find("text", "Name", window="Edit Action")
    assert Ui.text(name) == expected_name, Ui.text(name)
    press("Escape")
    wait_for("the editor to close", lambda: not editor_open())


def main():
    forget_everything()
    skip_first_run()
    with Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture")
        app.start_again()
        ui = app.ui
        stored = wait_for("the default actions stored", stored_actions)
        ui.click_named("list item", "Rewrite", window="Settings")

        # What a screen reader reads: every row an item named by its action, checked while the
        # action is on, its description saying on or off (Qt 6.4 passes no "checkable" state
        # on) and its keys.
        names = [a["name"] for a in stored]
        wait_for("a row for every stored action", lambda: [r.get_name() for r in rows(ui)] == names)
        for action, row in zip(stored, rows(ui)):
            description = row.get_description()
            assert is_checked(row) == action["enabled"], action["name"]
            assert description.startswith("On." if action["enabled"] else "Off."), description
            assert "Space turns" in description, description
            assert ("F2 edits" in description) == (action["name"] not in PROTECTED), description

        # A click on a row's switch.
        click_switch(row_named(ui, "Concise"))
        wait_for("Concise stored off", lambda: enabled_of("Concise") is False)
        wait_for("its row shown off", lambda: not is_checked(row_named(ui, "Concise")))
        assert row_named(ui, "Concise").get_description().startswith("Off."), "no word of off"

        # The keys alone: from the sidebar, Tab reaches the list on its first row.
        ui.click_named("list item", "Rewrite", window="Settings")
        press("Tab")
        wait_for("the first row focused", lambda: focused_row(ui) == "Copy")
        # Return and F2 open nothing for "Copy"; the Down after them is taken by the list, so
        # an editor they opened would be there by then.
        press("Return", "F2", "Down")
        wait_for("Friendly focused", lambda: focused_row(ui) == "Friendly")
        assert not editor_open(), "an editor for Copy"
        press("space")
        wait_for("Friendly stored off", lambda: enabled_of("Friendly") is False)
        press("space")
        wait_for("Friendly stored on again", lambda: enabled_of("Friendly") is True)
        wait_for("Friendly still focused", lambda: focused_row(ui) == "Friendly")

        press("Return")
        wait_for("the editor opened with Return", editor_open)
        # Tab goes into the editor's prompt and out of it again, typing nothing there.
        prompt = ui.find("text", "System Prompt", window="Edit Action")
        text = Ui.text(prompt)
        for _ in range(4):
            press("Tab")
            if poll(lambda: focused_in(ui, "Edit Action") == ("text", "System Prompt"), 2):
                break
        press("Tab")
        wait_for("Tab out of the prompt",
                 lambda: focused_in(ui, "Edit Action") == ("push button", "Cancel"))
        assert Ui.text(prompt) == text, "Tab typed into the prompt"
        close_editor(ui, "Friendly")
        wait_for("the focus back on Friendly", lambda: focused_row(ui) == "Friendly")
        press("Down", "F2")
        wait_for("the editor opened with F2", editor_open)
        close_editor(ui, "Professional")
        assert stored_names() == names, stored_actions()

        # Alt+Down and Alt+Up move the focused row; it keeps the focus and tells where it went.
        position = names.index("Professional")
        press("alt+Down")
        moved = names[:position] + [names[position + 1], "Professional"] + names[position + 2:]
        wait_for("Professional stored one down", lambda: stored_names() == moved)
        wait_for("Professional still focused", lambda: focused_row(ui) == "Professional")
        wait_for("its new position told", lambda: f"position {position + 2} of {len(names)}"
                 in focused_description(ui))
        press("alt+Up", "alt+Up")
        moved = names[:position - 1] + ["Professional", names[position - 1]] + names[position + 1:]
        wait_for("Professional stored one up from where it was", lambda: stored_names() == moved)
        wait_for("its position told", lambda: f"position {position} of {len(names)}"
                 in focused_description(ui))

        # Remove by keys: the focus lands on the row that took the removed one's place.
        after = moved[moved.index("Professional") + 1]
        for button in ("Add", "Remove"):
            press("Tab")
            wait_for(f"the focus on {button}", lambda: any(
                has_state(b, Atspi.StateType.FOCUSED)
                for b in ui.controls("push button", button, window="Settings")))
        press("space")
        wait_for("Professional removed", lambda: "Professional" not in stored_names())
        wait_for("the focus on the next row", lambda: focused_row(ui) == after)
    print("ok")


main()
