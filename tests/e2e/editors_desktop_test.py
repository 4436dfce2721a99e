#!/usr/bin/python3
"""The real program with real Debian applications as a person meets them, on the test desktop.

- featherpad: in FeatherPad (Qt 5) a word double-clicked near the top of a long file, and again
  after Ctrl+End scrolled to its end: the action button's list opens at the selected word, not
  at the editor's edge; featherpad_scaled: the same with Penwhisk at Qt scale 2.
- mousepad: in Mousepad (GTK 3) Ctrl+A selects a text of more than 25,000 characters, the
  cursor-menu shortcut opens the action list and "Friendly" sends the whole text to the model;
  Insert replaces it with the answer.
- firefox: in Firefox ESR a local page's text area holds emoji, which Gecko's accessible text
  follows with invisible fillers: the letter selected with the mouse and "Friendly" send the
  text without them, and the answer, emoji and all, is inserted and selected whole.
- gnome_text_editor: in GNOME Text Editor (GTK 4, which calls only its window showing and
  places its geometry in window coordinates) a line chosen with the mouse, the action button's
  "Friendly" and Insert: the line sent is the line replaced, and the list opens at the line;
  gnome_text_editor_compose: with the editor started before Penwhisk, "//" typed on an empty
  line opens the input panel at that line, and the answer takes the slashes' place.
- kwrite: KWrite (KDE Frameworks 5) started before Penwhisk with the focus in its text: a word
  double-clicked, the action button's "Friendly" and Insert replace the word that was sent.
- own_window: the shortcut and a click on the tray item while Penwhisk's own Settings window is
  in front: nothing asks our own windows through the accessibility bus (whose answers only our
  own main thread could give while it waits for them).

Usage: editors_desktop_test.py PENWHISK HARNESS_DIR CASE (inside run-desktop.sh)."""
import os
import sys
import tempfile

PROGRAM, HARNESS_DIR, CASE = sys.argv[1:4]
sys.path.insert(0, HARNESS_DIR)
from penwhisk_desktop import (Atspi, DesktopApp, OpenAIServer, Penwhisk, TrayHost,  # noqa: E402
                              Ui, active_window, active_window_pid, click, click_center,
                              double_click, focused_text, move_pointer, press, run,
                              skip_first_run, store_secret, type_keys, wait_for, wait_for_shown,
                              window_geometry)

SHORTCUT = "ctrl+shift+j"
TIMED_OUT = "Accessibility call timed out"
LIST_WIDTH = 200


def settings(server):
    skip_first_run("openAI", openAIBaseDomain=server.base_url,
                   KeyboardShortcuts_invokeCursorMenu="Ctrl+Shift+J")
    store_secret("openAIApiKey", "sk-test")


def write_file(text):
    handle = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8")
    with handle:
        handle.write(text)
    return handle.name


def extents(control):
    box = control.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def action_list(app, scale=1):
    """The action list's window geometry, once it shows "Friendly"."""
    wait_for_shown(app.pid, "the action list", lambda role, name: name == "Friendly")
    return wait_for("the action list's window",
                    lambda: next((g for g in map(window_geometry, app.windows())
                                  if g[2] == LIST_WIDTH * scale), None))


def featherpad(scale=1):
    """Penwhisk at Qt scale `scale` (its points are `scale` X pixels; FeatherPad's are not)."""
    lines = "".join(f"line {i:03d} of a plain text file with words to pick\n" for i in range(150))
    with OpenAIServer(["unused"]) as server:
        settings(server)
        with DesktopApp(["featherpad", write_file(lines)]) as editor, \
                Penwhisk(PROGRAM, env={"QT_SCALE_FACTOR": str(scale)}) as app:
            window = editor.wait_until_active()
            run("xdotool", "windowmove", "--sync", window, "100", "30", check=True)
            app.wait_for_log("Device architecture")
            view = wait_for("FeatherPad's text on the accessibility bus",
                            lambda: focused_text(editor.pid))
            x, y, width, height = extents(view)
            for case, keys, pointer in (("near the top", None, (x + 60, y + 120)),
                                        ("scrolled to the end", "ctrl+End",
                                         (x + 60, y + height - 90))):
                if keys:
                    press(keys)
                double_click(*pointer)
                app.click_action_button(pointer, scale)
                list_x, list_y, _, _ = action_list(app, scale)
                # At the selected word: its line's top is above the pointer by less than a line,
                # and the word starts left of the pointer.
                assert pointer[1] - 24 <= list_y <= pointer[1] + 2, (
                    f"{case}: the action list is at y {list_y}, the word's line at y {pointer[1]}"
                    f" (the editor spans y {y} to {y + height})")
                assert x <= list_x - 4 * scale <= pointer[0], (
                    f"{case}: the action list is at x {list_x}, the pointer at x {pointer[0]}")
                press("Escape")
                wait_for("the panels to go", lambda: not app.windows())
                print(f"{case}: list at ({list_x}, {list_y}) for the word at {pointer}")
            log = app.log()
            assert "Using Qt-specific cursor position determination" not in log, log
            assert TIMED_OUT not in log, log


def mousepad():
    paragraph = "Paragraph {:03d} of a long letter, with words a person wants friendlier.\n"
    # Measuring all of it took GTK 0.9 s for 20,000 characters on the test machine: more than
    # that makes sure a request for the whole range would run out of time.
    text = "".join(paragraph.format(i) for i in range(400))
    assert len(text) > 25000, len(text)
    with OpenAIServer(["Dear all, ", "thank you!"]) as server:
        settings(server)
        with DesktopApp(["mousepad", write_file(text)]) as editor, Penwhisk(PROGRAM) as app:
            editor.wait_until_active()
            app.wait_for_log("Device architecture")
            view = wait_for("Mousepad's text on the accessibility bus",
                            lambda: focused_text(editor.pid))
            press("ctrl+a", SHORTCUT)
            friendly = wait_for_shown(app.pid, "the action list",
                                      lambda role, name: name == "Friendly")
            click_center(friendly[2])
            request = server.wait_for_request()
            prompt = request["body"]["messages"][-1]["content"]
            for line in (paragraph.format(0), paragraph.format(399)):
                assert line.strip() in prompt, f"{line.strip()!r} is not in the prompt"
            insert = wait_for_shown(app.pid, "the answer's Insert button",
                                    lambda role, name: name.startswith("Insert"))
            click_center(insert[2])
            wait_for("the answer in place of the letter",
                     lambda: Ui.text(view) == "Dear all, thank you!")
            log = app.log()
            assert TIMED_OUT not in log, log
            assert "No cursor screen position found." not in log, log
            print(f"{len(text)} characters sent and replaced")


GTK4_ENV = {"GSK_RENDERER": "cairo"}  # no OpenGL under Xvfb


def gnome_text_editor_window(path):
    """GNOME Text Editor on `path`, its window and its text view once it has the focus."""
    editor = DesktopApp(["gnome-text-editor", "--standalone", path], env=GTK4_ENV)
    window = editor.wait_until_active(timeout=40)
    run("xdotool", "windowmove", "--sync", window, "120", "60", check=True)
    view = wait_for("the editor's text on the accessibility bus",
                    lambda: focused_text(editor.pid), timeout=40)
    return editor, window, view


def text_area_point(window, line, column_px=60):
    """A point on line `line` (from 0) of the editor's text, from its window's place: below the
    header bar, GTK 4's own geometry being relative to its window."""
    x, y, _, _ = window_geometry(window)
    return x + column_px, y + GTE_TEXT_TOP + GTE_LINE_HEIGHT * line + GTE_LINE_HEIGHT // 2


# Where GNOME Text Editor's first line is below its window's top, and how high a line is.
GTE_TEXT_TOP = 60
GTE_LINE_HEIGHT = 17


def selection(view):
    """(start, end) of the first selection of an accessible text, or None."""
    if Atspi.Text.get_n_selections(view) < 1:
        return None
    span = Atspi.Text.get_selection(view, 0)
    return (span.start_offset, span.end_offset) if span.end_offset > span.start_offset else None


def gnome_text_editor():
    text = "".join(f"line {i} says what it means in far too many words\n" for i in range(8))
    answer = "A shorter line."
    with OpenAIServer(["A shorter ", "line."]) as server:
        settings(server)
        with Penwhisk(PROGRAM) as app:
            app.wait_for_log("Device architecture")
            editor, window, view = gnome_text_editor_window(write_file(text))
            with editor:
                pointer = text_area_point(window, 3)
                # A triple click chooses the whole line under the pointer.
                move_pointer(*pointer)
                run("xdotool", "click", "--repeat", "3", "--delay", "80", "1", check=True)
                start, end = wait_for("a line selected", lambda: selection(view))
                # The view's text: GtkSourceView keeps a file's last line break to itself.
                shown = Ui.text(view)
                chosen = shown[start:end]
                app.click_action_button(pointer)
                list_x, list_y, _, _ = action_list(app)
                # At the chosen line (GTK 4's window coordinates put it at the window's corner).
                assert pointer[1] - 24 <= list_y <= pointer[1] + 2, (
                    f"the action list is at y {list_y}, the line at y {pointer[1]}")
                friendly = wait_for_shown(app.pid, "the action list",
                                          lambda role, name: name == "Friendly")
                click_center(friendly[2])
                prompt = server.wait_for_request()["body"]["messages"][-1]["content"]
                sent = prompt.split("<text_to_rewrite>\n", 1)[1].split("\n</text_to_rewrite>")[0]
                assert sent == chosen.rstrip("\n"), f"sent {sent!r}, chosen {chosen!r}"
                insert = wait_for_shown(app.pid, "the answer's Insert button",
                                        lambda role, name: name.startswith("Insert"))
                click_center(insert[2])
                replaced = shown[:start] + answer + shown[start + len(sent):]
                wait_for("the answer in place of the line", lambda: Ui.text(view) == replaced)
                log = app.log()
                assert "No cursor screen position found." not in log, log
                assert TIMED_OUT not in log, log
                print(f"sent and replaced {sent!r}; list at ({list_x}, {list_y})")


def gnome_text_editor_compose():
    with OpenAIServer(["Kind ", "regards"]) as server:
        settings(server)
        # Started before Penwhisk: no focus event tells where the focus is, a walk finds it.
        editor, window, view = gnome_text_editor_window(write_file("Dear Ann,\n\n"))
        with editor, Penwhisk(PROGRAM) as app:
            app.wait_for_log("Device architecture")
            pointer = text_area_point(window, 1)
            click(*pointer)
            type_keys("//")
            wait_for("the input panel to take the keys", lambda: active_window_pid() == app.pid)
            panel_x, panel_y, _, _ = window_geometry(active_window())
            window_x, _, _, _ = window_geometry(window)
            # At the caret: the start of the clicked line, not the window's corner.
            assert pointer[1] - 30 <= panel_y <= pointer[1] + 30, (
                f"the input panel is at y {panel_y}, the caret's line at y {pointer[1]}")
            assert window_x <= panel_x <= pointer[0], (
                f"the input panel is at x {panel_x}, the line starts right of x {window_x}")
            wait_for("the slashes to be gone", lambda: Ui.text(view) == "Dear Ann,\n")
            type_keys("a closing")
            press("Return")
            server.wait_for_request()
            insert = wait_for_shown(app.pid, "the answer's Insert button",
                                    lambda role, name: name.startswith("Insert"))
            click_center(insert[2])
            wait_for("the answer in place of the slashes",
                     lambda: Ui.text(view) == "Dear Ann,\nKind regards")
            assert TIMED_OUT not in app.log(), app.log()
            print(f"input panel at ({panel_x}, {panel_y}) for the caret at {pointer}")


def kwrite():
    text = "".join(f"Paragraph {i} holds words that could be kinder to the reader.\n"
                   for i in range(6))
    answer = "gentler"
    with OpenAIServer([answer]) as server:
        settings(server)
        # Started before Penwhisk, with the focus in its text: KWrite calls fillers, a tab and
        # status-bar buttons focused too, and the walk must find the text view among them.
        with DesktopApp(["kwrite", write_file(text)]) as editor:
            editor.wait_until_active(timeout=40)
            view = wait_for("KWrite's text on the accessibility bus",
                            lambda: focused_text(editor.pid), timeout=40)
            with Penwhisk(PROGRAM) as app:
                app.wait_for_log("Device architecture")
                shown = Ui.text(view)
                word = shown.index("kinder", shown.index("Paragraph 2"))
                box = Atspi.Text.get_character_extents(view, word + 2, Atspi.CoordType.SCREEN)
                pointer = (box.x + box.width // 2, box.y + box.height // 2)
                double_click(*pointer)
                start, end = wait_for("a word selected", lambda: selection(view))
                chosen = shown[start:end]
                app.click_action_button(pointer)
                list_x, list_y, _, _ = action_list(app)
                assert pointer[1] - 24 <= list_y <= pointer[1] + 2, (
                    f"the action list is at y {list_y}, the word at y {pointer[1]}")
                friendly = wait_for_shown(app.pid, "the action list",
                                          lambda role, name: name == "Friendly")
                click_center(friendly[2])
                prompt = server.wait_for_request()["body"]["messages"][-1]["content"]
                sent = prompt.split("<text_to_rewrite>\n", 1)[1].split("\n</text_to_rewrite>")[0]
                assert sent == chosen and chosen.isalpha(), f"sent {sent!r}, chosen {chosen!r}"
                insert = wait_for_shown(app.pid, "the answer's Insert button",
                                        lambda role, name: name.startswith("Insert"))
                click_center(insert[2])
                replaced = shown[:start] + answer + shown[end:]
                wait_for("the answer in place of the word", lambda: Ui.text(view) == replaced)
                log = app.log()
                assert TIMED_OUT not in log, log
                print(f"sent and replaced {sent!r}; list at ({list_x}, {list_y})")


def own_window():
    with OpenAIServer(["unused"]) as server:
        settings(server)
        with TrayHost() as tray, Penwhisk(PROGRAM) as app:
            app.wait_for_log("Device architecture")
            # A second start opens the running program's Settings window.
            app.start_again()
            app.wait_for_window("Settings")
            wait_for("Settings in front", lambda: active_window_pid() == app.pid)

            press(SHORTCUT)
            app.wait_for_log("Invoking cursor menu from keyboard shortcut")
            app.wait_for_log("Penwhisk's own window is in front")
            app.ui.find("filler", "Keyboard Shortcut", window="Settings")

            # A left click on the tray item opens its menu, and is a mouse-up the overlay sees.
            before = set(app.windows())
            click(*tray.item_center())
            wait_for("the tray menu", lambda: set(app.windows()) - before)
            press("Escape")
            wait_for("the tray menu to close", lambda: set(app.windows()) <= before)
            # The same Settings window still answers on the bus, after both requests.
            app.ui.find("filler", "Keyboard Shortcut", window="Settings")
            log = app.log()
            assert log.count("Penwhisk's own window is in front") >= 2, log
            assert TIMED_OUT not in log, log


def without_fillers(text):
    """Gecko's accessible text as the page holds it: no U+FEFF after each emoji code point."""
    return text.replace("\ufeff", "")


def firefox():
    letter = "Hi \U0001F44D\U0001F3FD team, the plan \U0001F600 is ready"
    answer = ["Hello ", "\U0001F44B\U0001F3FE all, ", "the plan is ready \U0001F389"]
    page = write_file('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Letter</title>'
                      '</head><body><textarea rows="6" cols="60" autofocus>' + letter +
                      '</textarea></body></html>')
    os.rename(page, page + ".html")
    with OpenAIServer(answer) as server:
        settings(server)
        profile = tempfile.mkdtemp(prefix="penwhisk-firefox-")
        with DesktopApp(["firefox-esr", "--no-remote", "--profile", profile,
                         "file://" + page + ".html"]) as browser, Penwhisk(PROGRAM) as app:
            browser.wait_until_active(timeout=90)
            app.wait_for_log("Device architecture")
            area = wait_for("the text area on the accessibility bus",
                            lambda: focused_text(browser.pid), timeout=90)
            # The page's text arrives on the bus a moment after its text area.
            shown = wait_for("the letter in the text area",
                             lambda: (lambda t: t if len(without_fillers(t)) else None)(
                                 Ui.text(area)))
            assert "\ufeff" in shown, f"Gecko's text no longer has fillers: {shown!r}"
            # A person drags over the letter's one line, from its start to past its end, and
            # picks from the action button's list. (Not the shortcut: while it is held the key
            # grab takes the focus from Firefox, which then reports no focused text for a moment.)
            box = wait_for("the text area's place on screen",
                           lambda: (lambda b: b if b[2] > 0 else None)(extents(area)))
            line_y = box[1] + 10
            move_pointer(box[0] + 3, line_y)
            run("xdotool", "mousedown", "1", check=True)
            move_pointer(box[0] + box[2] - 10, line_y)
            run("xdotool", "mouseup", "1", check=True)
            app.click_action_button((box[0] + box[2] - 10, line_y))
            friendly = wait_for_shown(app.pid, "the action list",
                                      lambda role, name: name == "Friendly")
            click_center(friendly[2])
            prompt = server.wait_for_request()["body"]["messages"][-1]["content"]
            assert letter in prompt and "\ufeff" not in prompt, repr(prompt)
            insert = wait_for_shown(app.pid, "the answer's Insert button",
                                    lambda role, name: name.startswith("Insert"))
            click_center(insert[2])
            whole = "".join(answer)
            wait_for("the answer in the text area",
                     lambda: without_fillers(Ui.text(area)) == whole)

            def selected():
                if Atspi.Text.get_n_selections(area) < 1:
                    return None
                span = Atspi.Text.get_selection(area, 0)
                return without_fillers(Atspi.Text.get_text(area, span.start_offset,
                                                           span.end_offset))
            wait_for("the whole answer selected", lambda: selected() == whole)
            print(f"sent {prompt!r}, inserted and selected {whole!r}")


CASES = {"featherpad": featherpad, "featherpad_scaled": lambda: featherpad(2),
         "mousepad": mousepad, "own_window": own_window,
         "firefox": firefox, "gnome_text_editor": gnome_text_editor,
         "gnome_text_editor_compose": gnome_text_editor_compose, "kwrite": kwrite}

if __name__ == "__main__":
    CASES[CASE]()
    print("ok")
