#!/usr/bin/python3
"""Every Penwhisk window as a screen reader meets it: in each state of the tables below (the
first-run window's steps and providers, every page of Settings with every provider, the action
editor and its symbol picker), every control that can take the focus has a name and the role of
what it does, and the controls listed for that state are there under their names and roles. In
the first-run window the focus shows on every control Tab reaches (the pixels there change), and
the model and provider choices carry their labels.

Usage: accessibility_tree_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, control_rect, forget_everything, pixels,  # noqa: E402
                              poll, press, type_keys, wait_for, windows)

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


# ------------------------------------------------------------------------ the first-run window

def first_run_scenes(ui):
    """(what, window title, how to get there from the scene before, the controls that must be
    there as (role, name)) for the first-run window, step by step."""
    return [
        ("first-run welcome", "Welcome", first_run(ui, "Welcome to Penwhisk!"),
         [("dialog", "Welcome"), ("push button", "Next")]),
        ("first-run permission", "Welcome", next_step(ui, "Accessibility Permission"),
         [("push button", "Back"), ("push button", "Next")]),
        ("first-run OpenAI", "Welcome", next_step(ui, "Select LLM Provider"),
         [("radio button", "Local"), ("radio button", "OpenAI"), ("radio button", "Claude"),
          ("radio button", "Gemini"), ("password text", "API Key"), ("label", "Model"),
          ("label", "Provider")]),
        ("first-run Claude", "Welcome", first_run(ui, "Select LLM Provider", "Claude"),
         [("radio button", "Claude"), ("password text", "API Key")]),
        ("first-run Local", "Welcome", first_run(ui, "Select LLM Provider", "Local"),
         [("radio button", "Local"), ("push button", "Download")]),
        ("first-run Local failed", "Welcome", download_fails(ui),
         [("push button", "Retry")]),
    ]


def download_fails(ui):
    """The local model's download asked for, to a service that is not there."""
    def reach():
        ui.click_named("push button", "Download", window="Welcome")
        ui.find("push button", "Retry", window="Welcome")
    return reach


def labelled(node):
    """Whether a screen reader finds a label for `node`: a "labelled by" relation."""
    return any(relation.get_relation_type() == Atspi.RelationType.LABELLED_BY
               for relation in node.get_relation_set())


def first_run_label_faults(ui):
    """The model choice and the provider choice of the provider step carry their labels."""
    faults = []
    for role in ("combo box", "panel", "filler"):
        for node in ui.controls(role, window="Welcome"):
            if role == "combo box" and not labelled(node):
                faults.append(f"the combo box {node.get_name()!r} has no label")
            if role != "combo box" and node.get_name() == "Provider" and not labelled(node):
                faults.append("the provider choice has no label")
    if not any(node.get_name() == "Provider" for node in ui.controls(window="Welcome")
               if node.get_role_name() in ("panel", "filler")):
        faults.append("no group named 'Provider'")
    return faults


def crop(picture, rect, inner):
    """The part `inner` of a picture of `rect` (raw RGB rows), both (left, top, right, bottom)."""
    width = rect[2] - rect[0]
    left, top = max(inner[0], rect[0]) - rect[0], max(inner[1], rect[1]) - rect[1]
    right, bottom = min(inner[2], rect[2]) - rect[0], min(inner[3], rect[3]) - rect[1]
    return b"".join(picture[(row * width + left) * 3:(row * width + right) * 3]
                    for row in range(top, bottom))


def focus_visibility_faults(ui, window):
    """Tab through every control of the window once: where the focus lands, the screen must
    change (a ring, a frame, a caret); focused and unfocused must not look alike."""
    faults, seen = [], set()
    frame = control_rect(ui.find(None, window, window=window))
    # The controls, below the turning slogan: still once a new step has faded in.
    lower = (frame[0], (frame[1] + frame[3]) // 2, frame[2], frame[3])
    first = pixels(lower)
    poll(lambda: pixels(lower) == first, 1)
    for _ in range(15):
        before = pixels(frame)
        previous = ui.focused(window=window)
        press("Tab")
        node = wait_for("the focus to move", lambda: ui.focused(window=window))
        where = (node.get_role_name(), node.get_name())
        if where in seen or (previous is not None and where == (previous.get_role_name(),
                                                              previous.get_name())):
            break
        seen.add(where)
        box = control_rect(node)
        if not poll(lambda: crop(pixels(frame), frame, box) != crop(before, frame, box), 1):
            faults.append(f"{where}: the focus does not show")
    return faults


# ----------------------------------------------------------------------- the Settings window

def settings_scenes(ui, app):
    """As `first_run_scenes`, for the Settings window with its pages and dialogs."""
    return [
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


def scene_faults(ui, scenes, more=None):
    """What is wrong in each scene, reached one after the other: its tree (`faults_in`) and
    whatever `more(what, window)` finds."""
    report = []
    for what, window, reach, expected in scenes:
        reach()
        # A page's rows are built as it shows: they are there once nothing is missing.
        if not poll(lambda: not faults_in(ui, window, expected), 5):
            report.extend(f"{what}: {fault}" for fault in faults_in(ui, window, expected))
        if more is not None:
            report.extend(f"{what}: {fault}" for fault in more(what, window))
    return report


def first_run_faults(ui, what, window):
    faults = focus_visibility_faults(ui, window)
    if what == "first-run OpenAI":
        faults.extend(first_run_label_faults(ui))
    return faults


def main():
    forget_everything()
    # The local back end's downloads go to a closed loopback port: its rows show a failure.
    with Penwhisk(PROGRAM, env={"HF_ENDPOINT": "http://127.0.0.1:9"}) as app:
        ui = app.ui
        report = scene_faults(ui, first_run_scenes(ui),
                              lambda what, window: first_run_faults(ui, what, window))
        report.extend(scene_faults(ui, settings_scenes(ui, app)))
        assert not report, "\n".join(report)
    print("ok")


main()
