#!/usr/bin/python3
"""The first-run window's local back end when the model cannot be loaded: a stored local choice
asks the model-hosting service nothing at start; Download does, and when it fails the step says
why and offers Retry; once the service serves the model, Retry loads it and Next opens. Choosing
another model in the step offers that one's download.

Usage: first_run_local_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_APP MODEL_HUB
(inside run-desktop.sh)."""
import sys
import tempfile

PROGRAM, HARNESS, GTK_APP, MODEL_HUB = sys.argv[1:5]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Atspi, ModelHub, Penwhisk, forget_everything,  # noqa: E402
                              press, wait_for, write_settings)

DEFAULT = "Llama-3.2-1B-Instruct-4bit"
OTHER = "Llama-3.2-3B-Instruct-4bit"
SLOW_S = 120


def enabled(control):
    return control.get_state_set().contains(Atspi.StateType.ENABLED)


def main():
    forget_everything()
    write_settings({"selectedProviderType": "local", "selectedLocalModel": DEFAULT})
    with ModelHub(MODEL_HUB, "--missing-until-release") as hub, \
            tempfile.TemporaryDirectory() as documents, \
            Penwhisk(PROGRAM, env=hub.environment(documents)) as app:
        ui = app.ui
        ui.find("label", "Welcome to Penwhisk!", window="Welcome")
        app.wait_for_log(f"mlx-community/{DEFAULT} is not downloaded yet")
        assert hub.requests() == [], hub.requests()
        press("Return")
        ui.find("label", "Permission Granted", window="Welcome")
        press("Return")
        ui.find("label", "Select LLM Provider", window="Welcome")
        ui.click_named("push button", "Download", window="Welcome")
        ui.find("label", "Failed to load model: *", window="Welcome")
        assert not enabled(ui.find("push button", "Next", window="Welcome"))

        hub.release()
        ui.click_named("push button", "Retry", window="Welcome")
        app.wait_for_log(f'Loaded id("mlx-community/{DEFAULT}")', timeout=SLOW_S)
        wait_for("Next enabled by the loaded model",
                 lambda: enabled(ui.find("push button", "Next", window="Welcome")))
        ui.wait_until_gone("label", "Failed to load model: *", window="Welcome")

        # Another model: it is stored, and not on disk, so its Download is offered.
        ui.click(ui.find("combo box", DEFAULT, window="Welcome"))
        wait_for("the model list", lambda: len(app.windows()) > 1)
        press("Down", "Return")
        app.wait_for_log(f"mlx-community/{OTHER} is not downloaded yet")
        ui.find("push button", "Download", window="Welcome")
        assert not enabled(ui.find("push button", "Next", window="Welcome"))
    print("ok")


main()
