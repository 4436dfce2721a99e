#!/usr/bin/python3
"""A long streamed answer in the real program, as a person meets it: "//" typed in a GTK text
view near the top of the screen opens the generation window, an instruction and Return start
the run, and a loopback OpenAI-compatible server streams 2,000 pieces of about six characters.

While the answer streams the window must stay wholly on the screen; at the end "Copy" (Ctrl+
Shift+C) must give the whole answer; and the main thread must not have spent more than a
generous bound of CPU time on it (showing each piece must not cost more as the answer grows).

Usage: long_answer_desktop_test.py PENWHISK GTK_APP HARNESS_DIR ARTIFACT_DIR (inside
run-desktop.sh)."""
import os
import sys
import time

PROGRAM, GTK_APP, HARNESS_DIR, ARTIFACTS = sys.argv[1:5]
sys.path.insert(0, HARNESS_DIR)
from penwhisk_desktop import (OpenAIServer, Penwhisk, TargetApp, clipboard,  # noqa: E402
                              focused_text, poll, press, run, screenshot, skip_first_run,
                              store_secret, type_keys, wait_for, window_geometry)

PIECES = 2000
# Generous: showing 2,000 pieces takes the main thread about a second; laying the whole answer
# out again for every piece took about 20.
MAIN_THREAD_CPU_BOUND_S = 8.0
SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 1024


def answer_pieces():
    words = ["model ", "panel ", "words ", "quick ", "steady", " text "]
    return ["end.\n\n" if i % 80 == 79 else words[i % len(words)] for i in range(PIECES)]


def generation_window(program):
    """The program's visible window that is 400 wide: the generation window."""
    for window in program.windows():
        if window_geometry(window)[2] == 400:
            return window
    return None


def main():
    pieces = answer_pieces()
    with OpenAIServer(pieces, piece_delay_s=0.002) as server:
        skip_first_run("openAI", openAIBaseDomain=server.base_url)
        store_secret("openAIApiKey", "sk-test")
        with TargetApp(["/usr/bin/python3", GTK_APP], "--focus", "multi") as target, \
                Penwhisk(PROGRAM) as program:
            window = target.wait_until_active()
            # The text view's first line near the top of the screen: a window that grew upward
            # from its bottom edge would leave the screen there.
            run("xdotool", "windowmove", "--sync", window, "60", "40", check=True)
            program.wait_for_log("Device architecture")
            wait_for("the target's focused view on the accessibility bus",
                     lambda: focused_text(target.pid))
            type_keys("//")
            panel = wait_for("the generation window", lambda: generation_window(program))
            type_keys("Write at length")
            cpu_before = program.main_thread_cpu_seconds()
            press("Return")

            server.wait_for_request()
            # Where the window is, until the whole answer has been copied: once the run has
            # completed, Ctrl+Shift+C copies the answer and closes the window.
            expected = "".join(pieces)
            samples, copied, last_try = [], False, 0.0
            deadline = time.monotonic() + 120
            while not copied and time.monotonic() < deadline:
                geometry = geometry_or_none(panel)
                if geometry:
                    samples.append(geometry)
                if server.answers_sent >= 1 and time.monotonic() - last_try > 1.0:
                    if last_try == 0.0:
                        os.makedirs(ARTIFACTS, exist_ok=True)
                        screenshot("root", os.path.join(ARTIFACTS, "desktop_long_answer.png"))
                    press("ctrl+shift+c")
                    last_try = time.monotonic()
                    copied = poll(lambda: clipboard() == expected, 0.5)
                time.sleep(0.05)
            cpu = program.main_thread_cpu_seconds() - cpu_before

            off_screen = [s for s in samples if s[0] < 0 or s[1] < 0 or
                          s[0] + s[2] > SCREEN_WIDTH or s[1] + s[3] > SCREEN_HEIGHT]
            assert not off_screen, f"the generation window left the screen: {off_screen[:5]}"
            tallest = max(s[3] for s in samples)
            assert tallest > 300, f"the window did not grow with the answer ({tallest} high)"
            assert copied, "the whole answer never reached the clipboard"
            print(f"{len(samples)} positions of the window while it streamed, all on screen "
                  f"(tallest {tallest}); main thread {cpu:.2f} s of CPU for {PIECES} pieces")
            assert cpu < MAIN_THREAD_CPU_BOUND_S, (
                f"the main thread spent {cpu:.1f} s of CPU on {PIECES} pieces")


def geometry_or_none(window):
    """The window's geometry, or None once it has closed."""
    try:
        return window_geometry(window)
    except (KeyError, ValueError):
        return None


if __name__ == "__main__":
    main()
