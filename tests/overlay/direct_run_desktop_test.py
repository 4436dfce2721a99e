#!/usr/bin/python3
"""Direct runs (preview off) in the real program, as a person meets them in a GTK text view:
"//" at the start of a line opens the input panel, an instruction and Return start the run, and
a loopback OpenAI-compatible server answers slowly.

- Typing into the text view while the answer comes: the answer is not pasted into the typing;
  it waits in the generation window, whose Insert puts it at the caret.
- A 401 from the server whose message quotes the key back: nothing is inserted, the generation
  window at the caret shows the error, and the log names the failed run and its cause, with the
  key redacted in both.
- An answer that is not plain text (a NUL, terminal controls, a lone surrogate, a right-to-left
  override, a line break): the text view gets it as plain text, controls dropped, and the log
  holds it on one line with nothing a terminal would act on.
- Escape while the answer comes: nothing is ever pasted, and the program closes its connection
  at once (the server sees the disconnect at its next piece, within a second or two).

Usage: direct_run_desktop_test.py PENWHISK GTK_APP HARNESS_DIR (inside run-desktop.sh)."""
import sys
import time

PROGRAM, GTK_APP, HARNESS_DIR = sys.argv[1:4]
sys.path.insert(0, HARNESS_DIR)
from penwhisk_desktop import (OpenAIServer, Penwhisk, TargetApp, active_window_pid,  # noqa: E402
                              focused_text, poll, press, skip_first_run, store_secret, type_keys,
                              wait_for)

KEY = "sk-test-direct-run-0123456789abcdef"
BEFORE = "Dear Ann,\n"
SLOW_PIECES = [f"word{i} " for i in range(40)]
PIECE_DELAY_S = 0.25  # the whole answer takes ten seconds


def start_direct_run(target, app, server):
    """The "//" compose road with preview off, up to the request at the server."""
    target.wait_until_active()
    app.wait_for_log("Device architecture")
    wait_for("the target's focused view on the accessibility bus", lambda: focused_text(target.pid))
    press("ctrl+End")
    type_keys("//")
    wait_for("the input panel to take the keys", lambda: active_window_pid() == app.pid)
    wait_for("the slashes to be gone", lambda: target.dump()["multi"] == BEFORE)
    type_keys("a short greeting")
    press("Return")
    server.wait_for_request()


def run_case(server, check):
    skip_first_run(openAIBaseDomain=server.base_url, isGenerationPreviewEnabled=False)
    target_command = ["/usr/bin/python3", GTK_APP]
    with TargetApp(target_command, "--focus", "multi", "--multi", BEFORE) as target, \
            Penwhisk(PROGRAM) as app:
        start_direct_run(target, app, server)
        check(server, target, app)


def focus_back_in(target):
    wait_for("the focus back in the text view", lambda: active_window_pid() == target.pid)


def typing_meanwhile(server, target, app):
    focus_back_in(target)
    type_keys("PS ")
    server.wait_for_answer_sent(timeout=30)
    app.ui.find("push button", "Insert*")
    # Logged once the run has decided not to paste.
    app.wait_for_log("the text had been typed into meanwhile")
    assert target.dump()["multi"] == BEFORE + "PS ", f"pasted into the typing: {target.dump()}"
    # Insert (Ctrl+Return in the window, which holds the keyboard) puts it at the caret.
    wait_for("the generation window to take the keys", lambda: active_window_pid() == app.pid)
    press("ctrl+Return")
    answer = "".join(SLOW_PIECES)

    def inserted_once():
        text = target.dump()["multi"]
        return (text.count(answer) == 1 and len(text) == len(BEFORE + "PS " + answer) and
                text.replace(answer, "", 1) == BEFORE + "PS ")
    assert poll(inserted_once, 10), f"Insert did not put the answer in: {target.dump()}"
    print("typing meanwhile: the answer waited in the generation window, then Insert")


def refused(server, target, app):
    shown = app.ui.text(app.ui.find("label", "Error: *"))
    failed = wait_for("the failed run and its status in the log",
                      lambda: next((line for line in app.log().splitlines()
                                    if 'Run of "Compose" failed: ' in line and "401" in line),
                                   None))
    # The server quoted the key: both show where it stood.
    assert "[redacted]" in failed and "[redacted]" in shown, (failed, shown)
    assert KEY not in app.log(), "the key is in the log"
    assert KEY not in shown, f"the key is shown: {shown}"
    # The run has ended: nothing can be pasted any more.
    assert target.dump()["multi"] == BEFORE, target.dump()
    print("401: the error is shown at the caret and logged, the key redacted in both")


HOSTILE_PIECES = ["Run ", "evil\u202etxt.exe", "\x00 then\x1b[31m red\x07\x0b", " \ud800 one\nnext"]
HOSTILE_INSERTED = "Run evil\u202etxt.exe then[31m red \ufffd one\nnext"


def hostile_answer(server, target, app):
    inserted = poll(lambda: target.dump()["multi"] == BEFORE + HOSTILE_INSERTED, 20)
    assert inserted, f"not inserted as plain text: {target.dump()['multi']!r}"
    log = app.log()
    assert "\x1b" not in log and "\x00" not in log and "\x07" not in log, "controls in the log"
    line = next((line for line in log.splitlines() if "Inserting text at cursor: " in line), "")
    assert line.endswith("Run evil\\u202etxt.exe then[31m red \ufffd one\\nnext"), line
    print("an answer that is not plain text: inserted as plain text, logged on one line")


def escape(server, target, app):
    focus_back_in(target)
    wait_for("a few pieces sent", lambda: server.pieces_sent >= 2)
    pressed = time.monotonic()
    press("Escape")
    # The whole answer would be in by now; the paste comes right after its end.
    ended = poll(lambda: server.disconnects >= 1 or server.answers_sent >= 1,
                 len(SLOW_PIECES) * PIECE_DELAY_S + 5)
    cut_after = time.monotonic() - pressed
    # The run is over once it logs its cancel: nothing can be pasted after that.
    app.wait_for_log('Run of "Compose" cancelled')
    assert target.dump()["multi"] == BEFORE, f"pasted after Escape: {target.dump()}"
    assert ended and server.disconnects == 1, (
        "the connection stayed open after Escape: the server sent the whole answer")
    assert cut_after < 2.0, f"the connection closed {cut_after:.1f} s after Escape"
    print(f"Escape: nothing pasted, the server saw the disconnect {cut_after:.1f} s later")


def main():
    store_secret("openAIApiKey", KEY)
    with OpenAIServer(SLOW_PIECES, piece_delay_s=PIECE_DELAY_S) as server:
        run_case(server, typing_meanwhile)
    with OpenAIServer(status=401, error_message=f"Incorrect API key provided: {KEY}.") as server:
        run_case(server, refused)
    with OpenAIServer(HOSTILE_PIECES) as server:
        run_case(server, hostile_answer)
    # Last: closing the connection needs the language-model layer's part of cancelling.
    with OpenAIServer(SLOW_PIECES, piece_delay_s=PIECE_DELAY_S) as server:
        run_case(server, escape)
    return 0


if __name__ == "__main__":
    sys.exit(main())
