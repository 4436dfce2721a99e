#!/usr/bin/python3
"""Every Penwhisk window as a screen reader meets it: in each state of the tables below (the
first-run window's steps and providers, every page of Settings with every provider, the action
editor and its symbol picker), every control that can take the focus has a name and the role of
what it does, and the controls listed for that state are there under their names and roles.
In the first-run window the focus shows on every control Tab reaches (the pixels there change),
and the model and provider choices carry their labels. Settings is an application window
("frame") without unnamed unknown objects, and on each of its pages Tab visits every control in
turn, each showing that it has the focus: the pixels of its area change when the focus lands on
it.

Usage: accessibility_tree_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, ScreenPicture, control_rect,  # noqa: E402
                              forget_everything, poll, press, type_keys, wait_for, windows)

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


def focus_visibility_faults(ui, window):
    """Tab through every control of the window once: where the focus lands, the screen must
    change (a ring, a frame, a caret); focused and unfocused must not look alike."""
    faults, seen = [], set()
    frame = control_rect(ui.find(None, window, window=window))
    # The controls, below the turning slogan: still once a new step has faded in.
    lower = (frame[0], (frame[1] + frame[3]) // 2, frame[2], frame[3])
    first = ScreenPicture().region(lower)
    poll(lambda: ScreenPicture().region(lower) == first, 1)
    for _ in range(15):
        before = ScreenPicture()
        previous = ui.focused(window=window)
        press("Tab")
        node = wait_for("the focus to move", lambda: ui.focused(window=window))
        where = (node.get_role_name(), node.get_name())
        if where in seen or (previous is not None and where == (previous.get_role_name(),
                                                              previous.get_name())):
            break
        seen.add(where)
        box = control_rect(node)
        if not poll(lambda: ScreenPicture().region(box) != before.region(box), 1):
            faults.append(f"{where}: the focus does not show")
    return faults


# ----------------------------------------------------------------------- the Settings window

def settings_scenes(ui, app):
    """As `first_run_scenes`, for the Settings window with its pages and dialogs."""
    return [
        ("Settings General", "Settings", finish_first_run(ui, app),
         [("list", "Pages"), ("list item", "General"), ("check box", "Launch at Login"),
          ("text", "Keyboard Shortcut"), ("push button", "Clear Shortcut"),
          ("push button", "Reset All Settings")]),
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
         [("list", "Symbols"), ("list item", "Star"), ("list item", "Pencil"),
          ("list item", "Arrows in four directions")]),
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


# ----------------------------------------------------------------- Settings: roles and focus

# A sidebar page and what the page shows once it is built.
SETTINGS_PAGES = [
    ("General", ("check box", "Launch at Login")),
    ("LLM Provider", ("radio button", "OpenAI")),
    ("Compose", ("text", "Compose Prompt")),
    ("Rewrite", ("list", "Rewrite Actions")),
    ("Disable for apps", ("list", "Blacklist")),
]


def settings_tree_faults(ui):
    """What is wrong with the Settings window as a whole: its role, the sidebar's rows (the
    pages alone, no section headers) and objects a screen reader cannot tell anything of."""
    faults = []
    window = ui.controls(name="Settings")[0]  # the application's window comes first
    if window.get_role_name() not in ("frame", "dialog"):
        faults.append(f"Settings has the role {window.get_role_name()!r}")
    sidebar = ui.find("list", "Pages", window="Settings")
    rows = [sidebar.get_child_at_index(i).get_name() for i in range(sidebar.get_child_count())]
    if rows != [title for title, _ in SETTINGS_PAGES]:
        faults.append(f"the sidebar's rows are {rows}")
    for node in ui.controls(window="Settings"):
        if node.get_role_name() == "unknown" and not (node.get_name() or "").strip():
            faults.append("an unnamed unknown object")
    return faults


def focused_control(ui, window):
    """The focused control of `window`: for a list, its current item. (Qt marks a list's
    current item focused also while its list is not, so an item counts only through its
    focused list.)"""
    for node in ui.controls(window=window):
        if not node.get_state_set().contains(Atspi.StateType.FOCUSED):
            continue
        role = node.get_role_name()
        if role == "list":
            items = (node.get_child_at_index(i) for i in range(node.get_child_count()))
            return next((i for i in items
                         if i.get_state_set().contains(Atspi.StateType.FOCUSED)), node)
        if role not in ("list item", "filler"):
            return node
    return None


def labels_of(control):
    return [relation.get_target(i).get_name() for relation in control.get_relation_set()
            if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY
            for i in range(relation.get_n_targets())]


def focus_walk_faults(ui, window, page):
    """Presses Tab from the sidebar row of `page` round the window back to it; every control
    on the way must show its focus (its area's pixels change as the focus lands) and have a
    name and a fitting role."""
    faults, seen = [], []
    ui.click_named("list item", page, window=window)
    for _ in range(30):
        before = ScreenPicture()
        previous = focused_control(ui, window)
        press("Tab")
        control = wait_for("the focus to move", lambda: (lambda c: c if c is not None and (
            previous is None or (c.get_role_name(), c.get_name(), control_rect(c)) !=
            (previous.get_role_name(), previous.get_name(), control_rect(previous))) else None)(
                focused_control(ui, window)), 5)
        role, name = control.get_role_name(), (control.get_name() or "").strip()
        if (role, name) == ("list item", page):
            break
        seen.append((role, name))
        if not name:
            faults.append(f"{page}: unnamed focused {role}")
        elif role not in FITTING_ROLES:
            faults.append(f"{page}: {name!r} has the role {role!r}")
        if role == "combo box" and not labels_of(control):
            # On Linux Qt names a combo box by its value; its label comes as a relation.
            faults.append(f"{page}: the combo box {name!r} has no label")
        rect = control_rect(control)
        if not poll(lambda: ScreenPicture().region(rect, 3) != before.region(rect, 3), 3):
            faults.append(f"{page}: no visible focus on {role} {name!r}")
    else:
        faults.append(f"{page}: Tab never came back to the sidebar: {seen}")
    if not seen:
        faults.append(f"{page}: Tab reached no control of the page")
    return faults


def settings_focus_faults(ui):
    faults = settings_tree_faults(ui)
    for page, shown in SETTINGS_PAGES:
        ui.click_named("list item", page, window="Settings")
        ui.find(*shown, window="Settings")
        faults.extend(focus_walk_faults(ui, "Settings", page))
    # The local back end's rows (its model picker, the Load button of a model not on disk).
    settings_page(ui, "LLM Provider", "Local")()
    ui.find("push button", "Load", window="Settings")
    faults.extend(focus_walk_faults(ui, "Settings", "LLM Provider"))
    settings_page(ui, "LLM Provider", "OpenAI")()
    return faults


def main():
    forget_everything()
    # The local back end's downloads go to a closed loopback port: its rows show a failure.
    with Penwhisk(PROGRAM, env={"HF_ENDPOINT": "http://127.0.0.1:9"}) as app:
        ui = app.ui
        report = scene_faults(ui, first_run_scenes(ui),
                              lambda what, window: first_run_faults(ui, what, window))
        report.extend(scene_faults(ui, settings_scenes(ui, app)))
        # The symbol picker and the editor close; Settings is the window left.
        for title in ("Symbols", "Edit Action"):
            press("Escape")
            wait_for(f"{title} to close", lambda: not windows("--name", f"^{title}$"))
        report.extend(settings_focus_faults(ui))
        assert not report, "\n".join(report)
    print("ok")


main()
