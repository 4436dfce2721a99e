#!/usr/bin/python3
"""Every Penwhisk window as a screen reader meets it: in each state of the table below (the
first-run window's steps and providers, every page of Settings with every provider, the action
editor and its symbol picker), every control that can take the focus has a name and the role of
what it does, and the controls listed for that state are there under their names and roles.

Usage: accessibility_tree_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, forget_everything, poll, type_keys,  # noqa: E402
                              wait_for, windows)

from gi.repository import Atspi  # noqa: E402

# Roles of controls a person works with; a focusable "filler", "panel", "scroll pane" or
# "unknown" is a control a screen reader cannot tell the purpose of.
FITTING_ROLES = {"push button", "toggle button", "check box", "radio button", "text",
                 "password text", "combo box", "list", "list item", "label", "slider",
                 "spin button", "page tab", "scroll bar"}


def first_run(ui, step_title, provider=None):
    def reach():
        if provider is not None:
            ui.click_named("radio button", provider, window="Welcome")
        ui.find("label", step_title, window="Welcome")
    return reach


def next_step(ui, title):
    def reach():
        ui.click_named("push button", "Next", window="Welcome")
        ui.find("label", title, window="Welcome")
    return reach


def finish_first_run(ui, app):
    """From the provider step of the first-run window to the Settings window, which opens on
    its General page."""
    def reach():
        ui.click_named("radio button", "OpenAI", window="Welcome")
        ui.click(ui.find("password text", "API Key", window="Welcome"))
        type_keys("sk-test")
        ui.click_named("push button", "Next", window="Welcome")
        ui.click_named("push button", "Finish", window="Welcome")
        wait_for("the first-run window to close", lambda: not windows("--name", "^Welcome$"))
        app.start_again()
        app.wait_for_window("Settings")
    return reach


def settings_page(ui, page, provider=None):
    def reach():
        ui.click_named("list item", page, window="Settings")
        if provider is not None:
            ui.click_named("radio button", provider, window="Settings")
    return reach


def action_editor(ui):
    def reach():
        ui.click_named("list item", "Rewrite", window="Settings")
        ui.click_named("push button", "Add", window="Settings")
        ui.find("text", "Name", window="Edit Action")
    return reach


def symbol_picker(ui):
    def reach():
        ui.click_named("push button", "Icon", window="Edit Action")
        ui.find("list", "Symbols", window="Symbols")
    return reach


def scenes(ui, app):
    """(what, window title, how to get there from the scene before, the controls that must be
    there as (role, name))."""
    return [
        ("first-run welcome", "Welcome", first_run(ui, "Welcome to Penwhisk!"),
         [("push button", "Next")]),
        ("first-run permission", "Welcome", next_step(ui, "Accessibility Permission"),
         [("push button", "Back"), ("push button", "Next")]),
        ("first-run OpenAI", "Welcome", next_step(ui, "Select LLM Provider"),
         [("radio button", "Local"), ("radio button", "OpenAI"), ("radio button", "Claude"),
          ("radio button", "Gemini"), ("password text", "API Key")]),
        ("first-run Claude", "Welcome", first_run(ui, "Select LLM Provider", "Claude"),
         [("radio button", "Claude"), ("password text", "API Key")]),
        ("first-run Local", "Welcome", first_run(ui, "Select LLM Provider", "Local"),
         [("radio button", "Local")]),
        ("Settings General", "Settings", finish_first_run(ui, app),
         [("list", "Pages"), ("list item", "General"), ("check box", "Launch at Login"),
          ("text", "Keyboard Shortcut"), ("push button", "Reset All Settings")]),
        ("Settings OpenAI", "Settings", settings_page(ui, "LLM Provider", "OpenAI"),
         [("radio button", "OpenAI"), ("password text", "API Key"), ("text", "Base Domain")]),
        ("Settings Gemini", "Settings", settings_page(ui, "LLM Provider", "Gemini"),
         [("radio button", "Gemini"), ("password text", "API Key")]),
        ("Settings Local", "Settings", settings_page(ui, "LLM Provider", "Local"),
         [("radio button", "Local")]),
        ("Settings Compose", "Settings", settings_page(ui, "Compose"),
         [("check box", "Show compose button around cursor when no text is selected"),
          ("check box", "Type double slashes to start compose"), ("text", "Compose Prompt"),
          ("push button", "Reset to Default"), ("push button", "Save")]),
        ("Settings Rewrite", "Settings", settings_page(ui, "Rewrite"),
         [("list", "Rewrite Actions"), ("list item", "Friendly"), ("push button", "Add"),
          ("push button", "Remove")]),
        ("Settings Disable for apps", "Settings", settings_page(ui, "Disable for apps"),
         [("list", "Blacklist"), ("push button", "Add"), ("push button", "Remove")]),
        ("action editor", "Edit Action", action_editor(ui),
         [("text", "Name"), ("push button", "Icon"), ("text", "System Prompt"),
          ("push button", "Cancel"), ("push button", "Save")]),
        ("symbol picker", "Symbols", symbol_picker(ui),
         [("list", "Symbols"), ("list item", "star"), ("list item", "pencil")]),
    ]


def faults_in(ui, window, expected):
    """What is wrong with the window's tree: focusable controls without a name or with an
    unfitting role, and expected controls that are missing."""
    faults, present = [], set()
    for node in ui.controls(window=window):
        role, name = node.get_role_name(), (node.get_name() or "").strip()
        present.add((role, name))
        if not node.get_state_set().contains(Atspi.StateType.FOCUSABLE):
            continue
        if not name:
            faults.append(f"unnamed {role}")
        elif role not in FITTING_ROLES:
            faults.append(f"{name!r} has the role {role!r}")
    faults.extend(f"no {role} named {name!r}" for role, name in expected
                  if (role, name) not in present)
    return faults


def main():
    forget_everything()
    # The local back end's downloads go to a closed loopback port: its rows show a failure.
    with Penwhisk(PROGRAM, env={"HF_ENDPOINT": "http://127.0.0.1:9"}) as app:
        ui = app.ui
        report = []
        for what, window, reach, expected in scenes(ui, app):
            reach()
            # A page's rows are built as it shows: they are there once nothing is missing.
            if not poll(lambda: not faults_in(ui, window, expected), 5):
                report.extend(f"{what}: {fault}" for fault in faults_in(ui, window, expected))
        assert not report, "\n".join(report)
    print("ok")


main()
