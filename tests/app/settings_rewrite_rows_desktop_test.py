#!/usr/bin/python3
"""The Rewrite page's rows as a screen reader and a keyboard user meet them. Through AT-SPI every
row is a list item named by its action, holding its edit button (not for "Copy") and its switch,
which shows whether the action is on; the switch and the edit button work through their AT-SPI
actions. With the keys alone, Tab reaches the list, the arrows choose a row, Space turns its
action off and on again, Return and F2 open the action editor on it, and nothing opens for
"Copy". Each change is read back from the settings file.

Usage: settings_rewrite_rows_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys
import time
import warnings

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, Ui, forget_everything, press, skip_first_run,  # noqa: E402
                              stored_json, wait_for, windows)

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


def control_in(row, role):
    return next((c for c in children(row) if c.get_role_name() == role), None)


def is_checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def focused_row(ui):
    return next((r.get_name() for r in rows(ui)
                 if r.get_state_set().contains(Atspi.StateType.FOCUSED)), None)


def do_action(node, wanted):
    with warnings.catch_warnings():  # the one way to read an action's name in this libatspi
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [Atspi.Action.get_action_name(node, i)
                 for i in range(Atspi.Action.get_n_actions(node))]
    assert wanted in names, f"{node.get_name()!r} offers {names}"
    Atspi.Action.do_action(node, names.index(wanted))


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

        # What a screen reader reads: every row named by its action, its controls inside.
        names = [a["name"] for a in stored]
        wait_for("a row for every stored action", lambda: [r.get_name() for r in rows(ui)] == names)
        for action, row in zip(stored, rows(ui)):
            edit = control_in(row, "push button")
            switch = control_in(row, "check box")
            assert (edit is not None) == (action["name"] not in PROTECTED), action["name"]
            assert edit is None or edit.get_name() == "Edit", edit.get_name()
            assert switch is not None and switch.get_name() == action["name"], action["name"]
            assert is_checked(switch) == action["enabled"] == is_checked(row), action["name"]

        # The switch and the edit button work through AT-SPI alone.
        do_action(control_in(row_named(ui, "Concise"), "check box"), "Toggle")
        wait_for("Concise stored off", lambda: enabled_of("Concise") is False)
        wait_for("its row shown off", lambda: not is_checked(row_named(ui, "Concise")))
        do_action(control_in(row_named(ui, "Summary"), "push button"), "Press")
        wait_for("the editor on Summary", editor_open)
        close_editor(ui, "Summary")

        # The keys alone: from the sidebar, Tab reaches the list on its first row.
        ui.click_named("list item", "Rewrite", window="Settings")
        press("Tab")
        wait_for("the first row focused", lambda: focused_row(ui) == "Copy")
        press("Return")
        press("F2")
        time.sleep(1)
        assert not editor_open(), "an editor for Copy"

        press("Down")
        wait_for("Friendly focused", lambda: focused_row(ui) == "Friendly")
        press("space")
        wait_for("Friendly stored off", lambda: enabled_of("Friendly") is False)
        press("space")
        wait_for("Friendly stored on again", lambda: enabled_of("Friendly") is True)
        wait_for("Friendly still focused", lambda: focused_row(ui) == "Friendly")

        press("Return")
        wait_for("the editor opened with Return", editor_open)
        close_editor(ui, "Friendly")
        wait_for("the focus back on Friendly", lambda: focused_row(ui) == "Friendly")
        press("Down", "F2")
        wait_for("the editor opened with F2", editor_open)
        close_editor(ui, "Professional")
        assert [a["name"] for a in stored_actions()] == names, stored_actions()
    print("ok")


main()
