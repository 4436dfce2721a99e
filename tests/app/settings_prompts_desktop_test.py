#!/usr/bin/python3
"""The long texts of the Settings window as a person edits them: the compose prompt on the
"Compose" page, and a new action's name and prompt in the action editor of the "Rewrite" page,
each clicked, replaced and typed key by key, then saved with "Save". What was typed is what is
stored.

Usage: settings_prompts_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP
(inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, forget_everything, skip_first_run,  # noqa: E402
                              stored_json, wait_for)

COMPOSE_PROMPT = "Answer briefly: {{user_input}}"
ACTION_NAME = "Pirate"
ACTION_PROMPT = "Say it like a pirate: {{text_selected}}"


def main():
    forget_everything()
    skip_first_run()
    with Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture")
        app.start_again()
        ui = app.ui

        ui.click_named("list item", "Compose", window="Settings")
        ui.replace_text(ui.find("text", "Compose Prompt", window="Settings"), COMPOSE_PROMPT)
        ui.click_named("push button", "Save", window="Settings")
        wait_for("the compose prompt stored", lambda: (stored_json("composeAction") or {}).get(
            "systemPrompt") == COMPOSE_PROMPT)

        ui.click_named("list item", "Rewrite", window="Settings")
        ui.click_named("push button", "Add", window="Settings")
        ui.replace_text(ui.find("text", "Name", window="Edit Action"), ACTION_NAME)
        ui.replace_text(ui.find("text", "System Prompt", window="Edit Action"), ACTION_PROMPT)
        ui.click_named("push button", "Save", window="Edit Action")

        def stored_action():
            return next((a for a in stored_json("storedActions") or []
                         if a.get("name") == ACTION_NAME), None)
        action = wait_for("the new action stored", stored_action)
        assert action["systemPrompt"] == ACTION_PROMPT, action
    print("ok")


main()
