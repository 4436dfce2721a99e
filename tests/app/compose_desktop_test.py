#!/usr/bin/python3
"""The "//" compose road through the real program into the Qt target, as a person takes it: two
slashes typed at the start of a line, the instruction typed into the input panel, Return. The
answer of a loopback OpenAI-compatible server lands at the caret, is selected where it landed,
the person's clipboard comes back, and the target never receives an out-of-range request (Qt
prints "QTextCursor::setPosition: Position … out of range" for one).

Usage: compose_desktop_test.py PENWHISK_BINARY QT_TEXT_APP (inside run-desktop.sh)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from penwhisk_desktop import (OpenAIServer, Penwhisk, TargetApp, active_window_pid,  # noqa: E402
                              clipboard, press, set_clipboard, skip_first_run, store_secret,
                              type_keys, wait_for)

PROGRAM, QT_APP = sys.argv[1], sys.argv[2]
ANSWER = "Short and clear."

# field, its text before the compose line, the key that puts the caret at its end
CASES = [
    ("multi", "Dear Ann,\n", "ctrl+End"),
    ("single", "", "End"),
]


def compose_into(field, before, end_key):
    with OpenAIServer(["Short", " and", " clear."]) as server:
        skip_first_run(openAIBaseDomain=server.base_url, isGenerationPreviewEnabled=False)
        with TargetApp([QT_APP], "--focus", field, f"--{field}", before) as target, \
                Penwhisk(PROGRAM) as app:
            run_compose(server, target, app, field, before, end_key)
    print(f"{field}: inserted, selected where it landed, clipboard kept, no out-of-range request")


def run_compose(server, target, app, field, before, end_key):
    target.wait_until_active()
    app.wait_for_log("Device architecture")
    press(end_key)
    set_clipboard("the person's own text")

    type_keys("//")
    wait_for("the input panel to take the keys", lambda: active_window_pid() == app.pid)
    wait_for("the slashes to be gone", lambda: target.dump()[field] == before)
    type_keys("a short greeting")
    press("Return")

    server.wait_for_request()
    expected = before + ANSWER
    wait_for("the answer in the field", lambda: target.dump()[field] == expected)
    landed = len(before)
    wait_for("the inserted text selected where it landed",
             lambda: target.dump()[f"{field}Selection"] == [landed, landed + len(ANSWER)])
    wait_for("the person's clipboard back", lambda: clipboard() == "the person's own text")
    target.close()
    assert "out of range" not in target.errors, target.errors


def main():
    # The program reads its settings and key at start; each case starts it afresh.
    store_secret("openAIApiKey", "sk-test")
    for field, before, end_key in CASES:
        compose_into(field, before, end_key)
    return 0


if __name__ == "__main__":
    sys.exit(main())
