#!/usr/bin/python3
"""The real program with Qt scaling at 2 (QT_SCALE_FACTOR=2): its windows and screens are in
points, two X pixels each, while X and AT-SPI report pixels. A person double-clicks a word in a
GTK entry: the action button must appear at the pointer, and its click must open the action list
at the selection.

Usage: scaled_screen_desktop_test.py PENWHISK GTK_APP HARNESS_DIR ARTIFACT_DIR (inside
run-desktop.sh)."""
import os
import sys
import time

PROGRAM, GTK_APP, HARNESS_DIR, ARTIFACTS = sys.argv[1:5]
sys.path.insert(0, HARNESS_DIR)
from penwhisk_desktop import (Penwhisk, TargetApp, click, poll, run, screenshot,  # noqa: E402
                              skip_first_run, wait_for, window_geometry)

SCALE = 2
# Panels hang 4 points right of their anchor.
OFFSET_X = 4 * SCALE
BUTTON_SIDE = 40 * SCALE
LIST_WIDTH = 200 * SCALE


def panels(program, width):
    """The program's visible windows `width` pixels wide, with their geometry."""
    found = []
    for window in program.windows():
        geometry = window_geometry(window)
        if geometry[2] == width:
            found.append(geometry)
    return found


def main():
    skip_first_run("openAI", openAIBaseDomain="http://127.0.0.1:9")
    with TargetApp(["/usr/bin/python3", GTK_APP], "--single", "Wordy sentence here",
                   "--focus", "single") as target, \
            Penwhisk(PROGRAM, env={"QT_SCALE_FACTOR": str(SCALE)}) as program:
        window = target.wait_until_active()
        run("xdotool", "windowmove", "--sync", window, "300", "400", check=True)
        program.wait_for_log("Device architecture")
        left, top, _, _ = window_geometry(window)
        # The entry runs along the top of the window, 8 pixels in; "Wordy" starts its text.
        word = (left + 8 + 22, top + 8 + 16)

        def button():
            run("xdotool", "mousemove", "--sync", str(word[0]), str(word[1]), check=True)
            time.sleep(0.1)
            run("xdotool", "click", "--repeat", "2", "--delay", "80", "1", check=True)
            return poll(lambda: panels(program, BUTTON_SIDE), 2.0)
        found = wait_for("the action button after selecting a word", button, timeout=30)
        x, y, _, height = found[0]
        assert height == BUTTON_SIDE, f"the action button is {height} pixels high"
        # Its top-left corner 4 points right of the pointer, at the pointer's height.
        assert abs(x - (word[0] + OFFSET_X)) <= 2 and abs(y - word[1]) <= 2, (
            f"the action button is at ({x}, {y}), the pointer at {word}")

        click(x + BUTTON_SIDE // 2, y + BUTTON_SIDE // 2)
        lists = wait_for("the action list", lambda: panels(program, LIST_WIDTH))
        list_x, list_y, _, _ = lists[0]
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(0.5)  # the list's panel settles at its size; only the picture waits for it
        screenshot("root", os.path.join(ARTIFACTS, "desktop_scaled_action_list.png"))
        # At the selection: the top of the selected word's line, 4 points right of its start.
        assert left + 8 <= list_x - OFFSET_X <= word[0], (
            f"the action list is at x {list_x}, the word starts near x {left + 8}")
        assert top + 8 <= list_y <= word[1], (
            f"the action list is at y {list_y}, the word's line spans y {top + 8} to {word[1]}")
        print(f"button at ({x}, {y}) for the pointer at {word}; list at ({list_x}, {list_y})")


if __name__ == "__main__":
    main()
