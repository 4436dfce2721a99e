#!/usr/bin/python3
"""The first request to a local model that is still loading, with the real program on the test
desktop: the local back end is chosen, a loopback model-hosting service serves a tiny model in
the local format and holds the load where a test wants it.

- Compose ("//") while the model downloads: the window says so with the percentage, the answer
  arrives once the model is loaded, and Escape dismisses the window.
- A rewrite action on a selection while the model loads, and the load then fails (the service
  answers 404): the window shows that it loads, then the load's error, and Escape dismisses it.
- Compose after the download failed its checksum: the window shows why the load failed.

Usage: local_model_desktop_test.py PENWHISK MODEL_HUB GTK_APP ARTIFACT_DIR (inside run-desktop.sh)
"""
import os
import sys
import tempfile

HARNESS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness")
sys.path.insert(0, HARNESS_DIR)
from penwhisk_desktop import (ModelHub, Penwhisk, TargetApp, accessible_nodes,  # noqa: E402
                              active_window_pid, click_center, double_click, press,
                              screenshot, skip_first_run, type_keys, wait_for, wait_for_shown)

PROGRAM, MODEL_HUB, GTK_APP, ARTIFACTS = sys.argv[1:5]
MODEL = "mlx-community/Llama-3.2-1B-Instruct-4bit"
# The tiny model answers with 2,000 tokens; showing them takes the program up to a minute on a
# loaded machine.
SLOW_S = 300


def choose_local_model():
    skip_first_run("local", selectedLocalModel="Llama-3.2-1B-Instruct-4bit")


def wait_until_nothing_shown(app):
    wait_for("every panel to go away", lambda: not app.windows())


def compose_while_the_model_downloads():
    choose_local_model()
    with ModelHub(MODEL_HUB, "--hold-download") as hub, \
            tempfile.TemporaryDirectory() as documents, \
            TargetApp(["/usr/bin/python3", GTK_APP], "--focus", "multi") as target:
        target.wait_until_active()
        with Penwhisk(PROGRAM, env=hub.environment(documents)) as app:
            # The load starts with the program, before any request.
            app.wait_for_log(f"Downloading {MODEL}: 0%")
            type_keys("//")
            wait_for("the compose window to take the keys",
                     lambda: active_window_pid() == app.pid)
            type_keys("Say hello")
            press("Return")
            status = wait_for_shown(app.pid, "the download in the window",
                                    lambda role, name: name.startswith("Downloading the model: "))
            screenshot("root", os.path.join(ARTIFACTS, "local-model-downloading.png"))
            assert not any(name.startswith("Error") for _, name, _ in accessible_nodes(app.pid))

            hub.release()
            app.wait_for_log(f"Loaded id(\"{MODEL}\")", timeout=SLOW_S)
            wait_for_shown(app.pid, "the finished answer's Insert button",
                           lambda role, name: name.startswith("Insert"), timeout=SLOW_S,
                           interval=1)
            screenshot("root", os.path.join(ARTIFACTS, "local-model-answer.png"))
            assert not any(name.startswith("Downloading the model") or name.startswith("Error")
                           for _, name, _ in accessible_nodes(app.pid))

            press("Escape")
            wait_until_nothing_shown(app)
            assert app.running()
    print("compose while the model downloads: ok", status[1])


def rewrite_while_a_failing_model_loads():
    choose_local_model()
    with ModelHub(MODEL_HUB, "--hold-listing", "--missing") as hub, \
            tempfile.TemporaryDirectory() as documents, \
            TargetApp(["/usr/bin/python3", GTK_APP], "--single", "Hello there friend") as target:
        target.wait_until_active()
        with Penwhisk(PROGRAM, env=hub.environment(documents)) as app:
            app.wait_for_log(f"Loading id(\"{MODEL}\")")
            # A person double-clicks the first word, taps the button at the pointer and picks
            # an action from the list.
            _, _, (x, y, _, height) = wait_for_shown(
                target.pid, "the target's field", lambda role, name: name == "Single line")
            pointer = (x + 20, y + height // 2)
            double_click(*pointer)
            app.click_action_button(pointer)
            friendly = wait_for_shown(app.pid, "the action list",
                                      lambda role, name: name == "Friendly")
            click_center(friendly[2])

            wait_for_shown(app.pid, "the window saying the model loads",
                           lambda role, name: name == "Loading the model\u2026")
            screenshot("root", os.path.join(ARTIFACTS, "local-model-loading.png"))

            hub.release()
            error = wait_for_shown(app.pid, "the load's error in the window",
                                   lambda role, name: name.startswith("Error: "), timeout=SLOW_S)
            assert "404" in error[1], error[1]
            screenshot("root", os.path.join(ARTIFACTS, "local-model-error.png"))

            press("Escape")
            wait_until_nothing_shown(app)
            assert target.dump()["single"] == "Hello there friend"
    print("rewrite while a failing model loads: ok", error[1])


def compose_after_a_failed_download():
    choose_local_model()
    with ModelHub(MODEL_HUB, "--corrupt-weights") as hub, \
            tempfile.TemporaryDirectory() as documents, \
            TargetApp(["/usr/bin/python3", GTK_APP], "--focus", "multi") as target:
        target.wait_until_active()
        with Penwhisk(PROGRAM, env=hub.environment(documents)) as app:
            cause = f"The download of model.safetensors from {MODEL} does not match its SHA-256"
            app.wait_for_log(f"Failed to load model: {cause}")
            type_keys("//")
            wait_for("the compose window to take the keys",
                     lambda: active_window_pid() == app.pid)
            type_keys("Say hello")
            press("Return")
            error = wait_for_shown(app.pid, "the load's error in the window",
                                   lambda role, name: name.startswith("Error: "), timeout=SLOW_S)
            assert cause in error[1], error[1]
            screenshot("root", os.path.join(ARTIFACTS, "local-model-checksum-error.png"))

            press("Escape")
            wait_until_nothing_shown(app)
    print("compose after a failed download: ok", error[1])


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    compose_while_the_model_downloads()
    rewrite_while_a_failing_model_loads()
    compose_after_a_failed_download()
    return 0


if __name__ == "__main__":
    sys.exit(main())
