#!/usr/bin/python3
"""The Settings window walked with the keyboard alone. Tab goes through every page's controls and
back to the sidebar without changing a setting (the shortcut field records only when asked);
the shortcut is recorded, kept with Escape and cleared with Backspace by keys alone; the arrow
keys in the sidebar show each page in turn and back; the arrows move the provider choice and
keep the keyboard on it, as does the local model picker when another model rebuilds the page's
rows; Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp move between the
pages from inside a page (also from the compose prompt, which Tab leaves) and wrap around at the
ends. In the compose prompt, Ctrl+End and typing keep the caret on screen: the page scrolls with
it. An unsaved prompt edit stays through page changes, and closing the window with it asks
first: Escape in the question keeps the window, Return saves.

Usage: settings_keyboard_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, Ui, forget_everything, press,  # noqa: E402
                              read_settings, skip_first_run, stored_json, type_keys, wait_for,
                              windows)

from gi.repository import Atspi  # noqa: E402

# Below the editor's last line: its padding and bottom margin.
END_PADDING = 30
SHORTCUT = "KeyboardShortcuts_invokeCursorMenu"
QUESTION = "Unsaved Compose Prompt"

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
    item, on which the keys act, or the list when it is empty. (Qt marks a list's current item focused also while its list is
    not, so an item counts only through its focused list.)"""
    for node in ui.controls(window="Settings"):
        if not node.get_state_set().contains(Atspi.StateType.FOCUSED):
            continue
        role = node.get_role_name()
        if role == "list":
            items = (node.get_child_at_index(i) for i in range(node.get_child_count()))
            item = next((i for i in items
                         if i.get_state_set().contains(Atspi.StateType.FOCUSED)), None)
            return ("list", node.get_name()) if item is None else ("list item", item.get_name())
        if role not in ("list item", "filler"):
            return role, node.get_name()
    return None


def wait_for_page(ui, index):
    title, (role, name) = PAGES[index % len(PAGES)]
    wait_for(f"the page {title!r}", lambda: ui.controls(role, name, window="Settings"), 10)


def tab_until(ui, wanted, limit=20):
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


def stored_prompt():
    return (stored_json("composeAction") or {}).get("systemPrompt", "")


def tab_through_every_page(ui):
    """From the sidebar, Tab through each page's controls round to its row again; nothing
    stored changes on the way."""
    before = read_settings()
    for index, (title, _) in enumerate(PAGES):
        if index > 0:
            press("Down")
            wait_for_page(ui, index)
        seen = tab_until(ui, ("list item", title), limit=30)
        assert len(seen) > 1, f"Tab reached no control of {title}: {seen}"
        assert read_settings() == before, (title, seen, read_settings())
    for _ in PAGES[1:]:
        press("Up")
    wait_for_page(ui, 0)


def record_shortcut_with_keys(ui):
    """On the shortcut field: keys that pass by change nothing; Space or Return records;
    Escape keeps the old combination and the window; Backspace clears it."""
    field = ("text", "Keyboard Shortcut")
    tab_until(ui, field)
    press("Down", "a", "ctrl+Next")  # the page changes: the field took nothing
    wait_for_page(ui, 1)
    assert read_settings().get(SHORTCUT) == "Ctrl+Alt+K", read_settings()
    press("ctrl+Prior")
    wait_for_page(ui, 0)
    tab_until(ui, field)

    press("space", "ctrl+alt+m")
    wait_for("the recorded shortcut", lambda: read_settings().get(SHORTCUT) == "Ctrl+Alt+M")
    wait_for("the focus still on the field", lambda: focused(ui) == field)
    press("Return", "Escape")
    wait_for("the focus on the field after Escape", lambda: focused(ui) == field)
    assert windows("--name", "^Settings$"), "Escape while recording closed Settings"
    assert read_settings().get(SHORTCUT) == "Ctrl+Alt+M", read_settings()
    press("space", "BackSpace")
    wait_for("the shortcut cleared", lambda: not read_settings().get(SHORTCUT))
    assert not ui.controls("label", "Add Ctrl, Alt or Super*", window="Settings")
    press("Return", "ctrl+alt+k")
    wait_for("the shortcut recorded again", lambda: read_settings().get(SHORTCUT) == "Ctrl+Alt+K")


def main():
    forget_everything()
    skip_first_run(**{SHORTCUT: "Ctrl+Alt+K"})
    # The local back end's downloads go to a closed loopback port.
    with Penwhisk(PROGRAM, env={"HF_ENDPOINT": "http://127.0.0.1:9"}) as app:
        app.wait_for_log("Device architecture")
        app.start_again()
        ui = app.ui
        wait_for_page(ui, 0)

        # General: Tab goes through the page's controls, the shortcut field and its clear
        # button among them, and on to the sidebar.
        seen = tab_until(ui, ("list item", "General"))
        for control in [("check box", "Launch at Login"), ("text", "Keyboard Shortcut"),
                        ("push button", "Clear Shortcut"), ("push button", "Reset All Settings")]:
            assert control in seen, seen
        assert read_settings().get(SHORTCUT) == "Ctrl+Alt+K", read_settings()
        tab_through_every_page(ui)
        record_shortcut_with_keys(ui)
        tab_until(ui, ("list item", "General"))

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

        # The local back end: another model rebuilds the page's rows (its load fails at once on
        # the closed hub port), and the keyboard stays on the model picker.
        press("Left")
        wait_for("Local stored", lambda: read_settings().get("selectedProviderType") == "local")
        press("Tab")
        wait_for("the model picker focused", lambda: (focused(ui) or ("",))[0] == "combo box")
        model = read_settings().get("selectedLocalModel")
        press("Up")  # the default is the last of the models
        wait_for("another model stored", lambda: read_settings().get("selectedLocalModel") != model)
        ui.find("push button", "Retry", window="Settings")
        wait_for("the focus still on the model picker",
                 lambda: (focused(ui) or ("",))[0] == "combo box")
        press("shift+Tab", "Right")
        wait_for("OpenAI stored again",
                 lambda: read_settings().get("selectedProviderType") == "openAI")

        press("ctrl+Next")
        wait_for_page(ui, 2)

        # The compose prompt: the page keys work, the page follows the caret to the end of the
        # prompt, and Tab leaves the prompt for its buttons.
        stored = stored_prompt()
        prompt = ui.find("text", "Compose Prompt", window="Settings")
        tab_until(ui, ("text", "Compose Prompt"))
        assert not end_on_screen(prompt), "the prompt's end shown before the keys moved there"
        press("ctrl+End")
        wait_for("the end of the prompt on screen", lambda: end_on_screen(prompt))
        for line in ["Keep it short.", "One more line.", "And another one.", "And the last."]:
            press("Return")
            type_keys(line)
        edited = stored + "\nKeep it short.\nOne more line.\nAnd another one.\nAnd the last."
        wait_for("the typed text in the prompt", lambda: Ui.text(prompt) == edited)
        wait_for("the caret on screen after typing", lambda: end_on_screen(prompt))
        press("Tab")
        wait_for("Tab out of the prompt",
                 lambda: focused(ui) == ("push button", "Reset to Default"))
        assert Ui.text(prompt) == edited, repr(Ui.text(prompt)[-40:])

        # Other pages and back: the unsaved edit is still there, and still not stored.
        press("ctrl+Next")
        wait_for_page(ui, 3)
        press("ctrl+Prior")
        wait_for_page(ui, 2)
        wait_for("the edit kept", lambda: Ui.text(
            ui.find("text", "Compose Prompt", window="Settings")) == edited)
        press("ctrl+shift+Tab")
        wait_for_page(ui, 1)
        press("ctrl+Prior", "ctrl+Prior")
        wait_for_page(ui, 4)
        # Return presses the focused Add, as Space does.
        tab_until(ui, ("push button", "Add"))
        press("Return")
        wait_for("the application picker", lambda: windows("--name", "^Choose Application$"))
        press("Escape")
        wait_for("the picker gone", lambda: not windows("--name", "^Choose Application$"))
        wait_for("the focus back on Add", lambda: focused(ui) == ("push button", "Add"))
        press("ctrl+Tab")
        wait_for_page(ui, 0)
        assert stored_prompt() == stored, "the edit was stored without Save"

        # Closing with the edit unsaved asks; Escape there keeps the window, Return saves.
        press("Escape")
        wait_for("the question", lambda: windows("--name", f"^{QUESTION}$"))
        press("Escape")
        wait_for("the question gone", lambda: not windows("--name", f"^{QUESTION}$"))
        assert windows("--name", "^Settings$"), "Settings closed on Cancel"
        press("ctrl+w")
        wait_for("the question again", lambda: windows("--name", f"^{QUESTION}$"))
        press("Return")
        wait_for("Settings closed", lambda: not windows("--name", "^Settings$"))
        assert stored_prompt() == edited, stored_prompt()[-60:]
    print("ok")


main()
