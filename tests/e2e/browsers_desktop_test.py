#!/usr/bin/python3
"""The real program in the rich-text fields of web pages (a `contenteditable` block), as a person
meets them in Chromium and Firefox ESR, on the test desktop. Each case starts its browser on a
local page with a rich-text field, a text area and a line.

- rich (both browsers): a word range selected with the mouse shows the action button, and
  "Friendly" sends exactly the selected text, which the answer replaces; "//" typed on a new line
  after Return (the browsers wrap that line in a block of its own) opens the input panel, the
  slashes go and the answer lands on that line; the cursor-menu shortcut, five times in a row,
  finds the caret each time (Firefox moves its own focus about at the key press).
- emoji (Chromium): with characters outside the Basic Multilingual Plane before the selection,
  in the rich-text field and in the text area, the text sent is the text replaced, and the
  answer is selected whole afterwards.
- long (Chromium): 20,000 characters selected in a text area, the last of them shown: a
  shift-click on the last shown line shows the button there, and all of the text is sent and
  replaced.

Usage: browsers_desktop_test.py PENWHISK HARNESS_DIR CASE (inside run-desktop.sh)."""
import os
import sys
import tempfile

PROGRAM, HARNESS_DIR, CASE = sys.argv[1:4]
sys.path.insert(0, HARNESS_DIR)
from penwhisk_desktop import (Atspi, DesktopApp, OpenAIServer, Penwhisk, Ui,  # noqa: E402
                              active_window_pid, click, click_center, clipboard, focused_text,
                              move_pointer, press, run, set_clipboard, skip_first_run,
                              store_secret, type_keys, wait_for, wait_for_shown)
from gi.repository import GLib  # noqa: E402

SHORTCUT = "ctrl+shift+j"
NO_CARET = "No cursor screen position found."
EMBEDDED = "\ufffc"
BROWSER_START_S = 90


def settings(server):
    skip_first_run("openAI", openAIBaseDomain=server.base_url, isGenerationPreviewEnabled=False,
                   KeyboardShortcuts_invokeCursorMenu="Ctrl+Shift+J")
    store_secret("openAIApiKey", "sk-test")


def page(rich, area):
    """A local page: the rich-text field (focused), a text area and a line."""
    html = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Note</title></head><body>'
            '<div id="rich" contenteditable="true" style="width:640px;min-height:120px;'
            f'border:1px solid gray">{rich}</div>'
            f'<p><textarea id="area" rows="5" cols="70">{area}</textarea></p>'
            '<p><input id="line" value="One line"></p>'
            "<script>document.getElementById('rich').focus();</script></body></html>")
    handle = tempfile.NamedTemporaryFile("w", suffix=".html", delete=False, encoding="utf-8")
    with handle:
        handle.write(html)
    return "file://" + handle.name


def browser(name, url):
    profile = tempfile.mkdtemp(prefix=f"penwhisk-{name}-")
    if name == "chromium":
        command = ["chromium", "--force-renderer-accessibility", f"--user-data-dir={profile}",
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--disable-gpu"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        return DesktopApp(command + [url])
    return DesktopApp(["firefox-esr", "--no-remote", "--profile", profile, url])


def without_fillers(text):
    """Gecko's accessible text as the page holds it: no U+FEFF after each emoji code point."""
    return text.replace("\ufeff", "")


def lines(node):
    """The field's lines as the page shows them: each embedded block (U+FFFC) a line of its own."""
    text = without_fillers(Ui.text(node))
    if EMBEDDED not in text:
        return [text]
    result, current = [], ""
    links = {Atspi.Hyperlink.get_start_index(link): link
             for link in (Atspi.Hypertext.get_link(node, i)
                          for i in range(Atspi.Hypertext.get_n_links(node)))}
    for offset, character in enumerate(Ui.text(node)):
        if character != EMBEDDED:
            current += character
            continue
        if current:
            result.append(without_fillers(current))
            current = ""
        result.extend(lines(Atspi.Hyperlink.get_object(links[offset], 0)))
    if current:
        result.append(without_fillers(current))
    return result


def answered(probe):
    """`probe`'s answer, or None while the browser is too busy to answer the bus in time."""
    def attempt():
        try:
            return probe()
        except GLib.Error:
            return None
    return attempt


def extents(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def character_box(node, offset):
    box = Atspi.Text.get_character_extents(node, offset, Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def offset_of(node, text):
    """The toolkit offset of `text` in the node's accessible text."""
    return Ui.text(node).index(text)


def drag_select(node, first, last):
    """Drags the mouse from the middle-left of character `first` to the right edge of `last`."""
    x0, y0, _, h0 = wait_for("the first character on screen",
                             lambda: (lambda b: b if b[2] > 0 else None)(
                                 character_box(node, first)))
    x1, y1, w1, h1 = character_box(node, last)
    move_pointer(x0 + 1, y0 + h0 // 2)
    run("xdotool", "mousedown", "1", check=True)
    move_pointer(x1 + w1 - 1, y1 + h1 // 2)
    # A person lets go once the text shows selected.
    wait_for("the text selected under the pointer", answered(
        lambda: Atspi.Text.get_n_selections(node) > 0 and
        (lambda span: span.end_offset > span.start_offset)(Atspi.Text.get_selection(node, 0))))
    run("xdotool", "mouseup", "1", check=True)
    return x1 + w1 - 1, y1 + h1 // 2


def sent_text(server, count):
    prompt = server.wait_for_request(count)["body"]["messages"][-1]["content"]
    return prompt.split("<text_to_rewrite>\n", 1)[1].split("\n</text_to_rewrite>", 1)[0]


def friendly_on_selection(app, server, count, pointer):
    """Clicks the action button the selection showed near `pointer`, then "Friendly" (the answer
    goes in without a preview); the text the model was asked to rewrite."""
    app.click_action_button(pointer)
    friendly = wait_for_shown(app.pid, "the action list", lambda role, name: name == "Friendly")
    click_center(friendly[2])
    return sent_text(server, count)


def replaced(before, after, answer):
    """What `answer` replaced in `before` to give `after`."""
    assert answer in after, (after, answer)
    start = after.index(answer)
    tail = len(after) - start - len(answer)
    assert before[:start] == after[:start] and before[len(before) - tail:] == after[start +
                                                                                    len(answer):]
    return before[start:len(before) - tail]


def selected_text(node):
    """The text selected in `node`, ending at the caret: Chromium reports the selection's length
    right but its place off by the emoji before it, and its caret right."""
    if Atspi.Text.get_n_selections(node) < 1:
        return None
    span = Atspi.Text.get_selection(node, 0)
    caret = Atspi.Text.get_caret_offset(node)
    return Atspi.Text.get_text(node, caret - (span.end_offset - span.start_offset), caret)


def rich(name):
    first = "Thanks for the notes about the launch plan"
    answer = ["Many thanks", " for it"]
    whole = "".join(answer)
    with OpenAIServer(answer) as server:
        settings(server)
        with browser(name, page(first, "unused")) as web, Penwhisk(PROGRAM) as app:
            web.wait_until_active(timeout=BROWSER_START_S)
            app.wait_for_log("Device architecture", timeout=BROWSER_START_S)
            field = wait_for("the rich-text field on the accessibility bus",
                             lambda: focused_text(web.pid), timeout=BROWSER_START_S)
            # The page's text arrives on the bus a moment after its field.
            wait_for("the note in the field", lambda: first in Ui.text(field))
            wait_for("the field's place on screen",
                     lambda: (lambda b: b if b[2] > 0 and b[0] >= 0 else None)(extents(field)))

            # A mouse selection: the action button, and the answer replaces what was sent.
            pointer = drag_select(field, offset_of(field, "notes"),
                                  offset_of(field, "launch") + len("launch") - 1)
            sent = friendly_on_selection(app, server, 1, pointer)
            assert sent == "notes about the launch", repr(sent)
            wait_for("the answer in the field", answered(lambda: whole in lines(field)[0]))
            assert replaced(first, lines(field)[0], whole) == sent, lines(field)
            # The insertion ends by selecting the answer where it landed.
            wait_for("the answer selected", answered(lambda: selected_text(field) == whole))
            print(f"{name}: the button's road sent and replaced {sent!r}")

            # "//" on a new line after Return: a block of its own.
            set_clipboard("the person's own text")
            press("ctrl+End", "Return")
            type_keys("//")
            wait_for("the input panel to take the keys", lambda: active_window_pid() == app.pid)
            wait_for("the slashes to be gone",
                     answered(lambda: "//" not in "".join(lines(field))))
            type_keys("a short greeting")
            press("Return")
            server.wait_for_request(2)
            try:
                wait_for("the answer on the new line", answered(lambda: lines(field)[-1] == whole))
            except AssertionError:
                raise AssertionError(f"the field's lines: {lines(field)!r}")
            print(f"{name}: \"//\" on a new line: {lines(field)!r}")

            # The shortcut with the caret in the field, again and again: once the insertion is
            # over (the person's clipboard back, the answer selected), the caret goes to the end.
            wait_for("the person's clipboard back", lambda: clipboard() == "the person's own text")
            press("End")
            for run_number in range(1, 6):
                wait_for("the browser in front", lambda: active_window_pid() == web.pid)
                press(SHORTCUT)
                wait_for(f"the input panel (shortcut {run_number})",
                         lambda: active_window_pid() == app.pid)
                press("Escape")
            log = app.log()
            assert NO_CARET not in log, log
            print(f"{name}: the shortcut found the caret 5 times out of 5")


def emoji():
    emoji_run = "\U0001F600\U0001F44D\U0001F389\U0001F680\U0001F31F\U0001F34E\U0001F525"
    text = f"{emoji_run} Please make this sentence shorter and clearer for the team"
    target = "this sentence shorter and clearer"
    answer = ["Short", " and clear"]
    whole = "".join(answer)
    with OpenAIServer(answer) as server:
        settings(server)
        with browser("chromium", page(text, text)) as web, Penwhisk(PROGRAM) as app:
            web.wait_until_active(timeout=BROWSER_START_S)
            app.wait_for_log("Device architecture", timeout=BROWSER_START_S)
            field = wait_for("the rich-text field on the accessibility bus",
                             lambda: focused_text(web.pid), timeout=BROWSER_START_S)
            wait_for("the text in the field", lambda: target in Ui.text(field))
            for count, where in ((1, "rich-text field"), (2, "text area")):
                if count == 2:
                    press("Tab")
                    field = wait_for("the text area focused",
                                     lambda: (lambda f: f if f is not None and
                                              f.get_role_name() != "section" else None)(
                                         focused_text(web.pid)))
                before = Ui.text(field)
                pointer = drag_select(field, offset_of(field, target),
                                      offset_of(field, target) + len(target) - 1)
                sent = friendly_on_selection(app, server, count, pointer)
                wait_for("the answer in the field", lambda: whole in Ui.text(field))
                after = Ui.text(field)
                assert sent == target, f"{where}: sent {sent!r}"
                assert replaced(before, after, whole) == sent, f"{where}: {after!r}"
                wait_for(f"the answer selected in the {where}",
                         lambda: selected_text(field) == whole)
                print(f"{where}: sent and replaced {sent!r} after {len(emoji_run)} emoji")


def long_selection():
    text = "".join(f"Sentence {i:05d} of a long text.\n" for i in range(700))[:20000]
    with OpenAIServer(["Short"]) as server:
        settings(server)
        with browser("chromium", page("note", text)) as web, Penwhisk(PROGRAM) as app:
            web.wait_until_active(timeout=BROWSER_START_S)
            app.wait_for_log("Device architecture", timeout=BROWSER_START_S)
            wait_for("the rich-text field focused", lambda: focused_text(web.pid),
                     timeout=BROWSER_START_S)
            press("Tab")
            area = wait_for("the text area focused",
                            lambda: (lambda f: f if f is not None and
                                     f.get_role_name() != "section" else None)(
                                focused_text(web.pid)))
            wait_for("the text in the text area", lambda: len(Ui.text(area)) == len(text))
            # All of it selected from the top, then a shift-click on the last shown line: a
            # mouse-up under a selection whose start is far above the shown lines.
            press("ctrl+Home", "ctrl+shift+End")
            x, y, width, height = character_box(area, len(text) - 3)
            run("xdotool", "keydown", "shift", check=True)
            click(x + width, y + height // 2)
            run("xdotool", "keyup", "shift", check=True)
            sent = friendly_on_selection(app, server, 1, (x + width, y + height // 2))
            wait_for("the answer in the text area", lambda: "Short" in Ui.text(area))
            assert replaced(text, Ui.text(area), "Short") == sent, (len(sent), Ui.text(area))
            print(f"sent and replaced {len(sent)} characters selected from above the view")


CASES = {"chromium_rich": lambda: rich("chromium"), "firefox_rich": lambda: rich("firefox"),
         "chromium_emoji": emoji, "chromium_long": long_selection}

if __name__ == "__main__":
    CASES[CASE]()
    print("ok")
