#!/usr/bin/python3
"""Stored actions this version cannot read, as a person meets them: the settings file holds two
actions it reads and, between them, one of a newer version (an "inputType" it does not know).
The Rewrite page lists the two, says in a line that some stored actions could not be read, and
a new action added there through the editor, key by key, is stored after the three: the unread
one is still in the file, unchanged and in its place, and so are the members of a newer version
on a readable one.

Usage: actions_unreadable_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP
(inside run-desktop.sh)."""
import json
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, forget_everything, skip_first_run,  # noqa: E402
                              stored_json, wait_for)


def action(name, prompt, input_type="textSelection", icon="star"):
    return {"name": name, "systemPrompt": prompt, "inputType": input_type,
            "minSelectionLength": 1, "requiresContext": False, "icon": icon,
            "generatesText": True, "enabled": True}


# Readable, with members of a newer version: a plain one and a nested one.
FRIENDLY = {**action("Friendly", "Make it friendly: {{text_selected}}", icon="person.fill"),
            "shortcut": "ctrl+1", "appearance": {"tint": "red", "tags": ["mail", {"weight": 2}]}}
NEWER = action("Dictate", "Write down: {{user_input}}", input_type="spokenInput", icon="mic")
CONCISE = action("Concise", "Shorter: {{text_selected}}", icon="scissors")
NEW_NAME = "Pirate"


def main():
    forget_everything()
    skip_first_run(hasLaunchedBefore=True,
                   storedActions={"$data": json.dumps([FRIENDLY, NEWER, CONCISE])})
    with Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture")
        assert "1 of 3 stored actions could not be read" in app.log(), app.log()
        app.start_again()
        ui = app.ui
        ui.click_named("list item", "Rewrite", window="Settings")
        ui.find("label", "Some stored actions could not be read*", window="Settings")

        ui.click_named("push button", "Add", window="Settings")
        ui.replace_text(ui.find("text", "Name", window="Edit Action"), NEW_NAME)
        ui.click_named("push button", "Save", window="Edit Action")

        def stored_names():
            return [a.get("name") for a in stored_json("storedActions") or []]
        wait_for("the new action stored", lambda: NEW_NAME in stored_names())
        stored = stored_json("storedActions")
        assert [a["name"] for a in stored] == ["Friendly", "Dictate", "Concise", NEW_NAME], stored
        assert stored[1] == NEWER, stored[1]
        assert stored[0] == FRIENDLY, stored[0]
    print("ok")


main()
