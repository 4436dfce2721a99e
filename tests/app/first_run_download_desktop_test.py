#!/usr/bin/python3
"""The local model in the first run, with the keyboard alone: moving over the provider choice
with the arrows asks the model-hosting service nothing; Download (Return on it) starts the
download, the step says what downloads and how much; moving away to OpenAI stops it, and the
files that came are kept: the next Download fetches only the rest. Once loaded, Return goes on
to the last step.

Usage: first_run_download_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_APP MODEL_HUB
(inside run-desktop.sh)."""
import os
import sys
import tempfile

PROGRAM, HARNESS, GTK_APP, MODEL_HUB = sys.argv[1:5]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Atspi, ModelHub, Penwhisk, forget_everything,  # noqa: E402
                              press, read_settings, wait_for, write_settings)

MODEL = "Llama-3.2-1B-Instruct-4bit"
SLOW_S = 120


def focused(ui):
    node = ui.focused(window="Welcome")
    return None if node is None else (node.get_role_name(), node.get_name())


def choose(ui, key, provider):
    press(key)
    wait_for(f"{provider} stored", lambda: read_settings().get("selectedProviderType") == provider)
    wait_for(f"the focus on {provider}",
             lambda: (focused(ui) or ("", ""))[1].lower() == provider.lower())


def tab_to(ui, wanted):
    for _ in range(6):
        if focused(ui) == wanted:
            return
        press("Tab")
    wait_for(f"the focus on {wanted}", lambda: focused(ui) == wanted, 2)


def enabled(control):
    return control.get_state_set().contains(Atspi.StateType.ENABLED)


def main():
    forget_everything()
    write_settings({"selectedLocalModel": MODEL})
    with ModelHub(MODEL_HUB, "--hold-download") as hub, \
            tempfile.TemporaryDirectory() as documents, \
            Penwhisk(PROGRAM, env=hub.environment(documents)) as app:
        ui = app.ui
        app.wait_for_window("Welcome")
        ui.find("label", "Welcome to Penwhisk!", window="Welcome")
        press("Return")
        ui.find("label", "Permission Granted", window="Welcome")
        press("Return")
        ui.find("label", "Select LLM Provider", window="Welcome")
        wait_for("the focus on the provider choice", lambda: focused(ui) == ("radio button",
                                                                              "OpenAI"))

        # Over the choices with the arrows: Local shows its Download, nothing is asked for.
        for key, provider in [("Left", "local"), ("Right", "openAI"), ("Left", "local")]:
            choose(ui, key, provider)
        ui.find("push button", "Download", window="Welcome")
        app.wait_for_log(f"mlx-community/{MODEL} is not downloaded yet")
        assert hub.requests() == [], hub.requests()

        tab_to(ui, ("push button", "Download"))
        press("Return")
        wait_for("the weights asked for", lambda: any(
            path.endswith("/model.safetensors") for path in hub.requests()))
        ui.find("label", "Downloading model...", window="Welcome")
        detail = ui.find("label", f"mlx-community/{MODEL}: *", window="Welcome")
        assert " of " in detail.get_name(), detail.get_name()
        ui.find("progress bar", "Download progress", window="Welcome")

        # Away to OpenAI while the weights come: the download stops and stays stopped.
        press("shift+Tab")
        wait_for("the focus on Local", lambda: focused(ui) == ("radio button", "Local"))
        choose(ui, "Right", "openAI")
        app.wait_for_log(f"Stopped downloading mlx-community/{MODEL}")
        hub.release()
        folder = os.path.join(documents, "huggingface/models/mlx-community", MODEL)
        assert os.path.exists(os.path.join(folder, "config.json"))
        assert not os.path.exists(os.path.join(folder, "model.safetensors"))
        asked = hub.requests()

        # Back on Local: still nothing asked until Download, which fetches only the rest.
        choose(ui, "Left", "local")
        ui.find("push button", "Download", window="Welcome")
        assert hub.requests() == asked, hub.requests()
        tab_to(ui, ("push button", "Download"))
        press("Return")
        app.wait_for_log(f'Loaded id("mlx-community/{MODEL}")', timeout=SLOW_S)
        fetched = [path for path in hub.requests() if "/resolve/" in path]
        assert sum(path.endswith("/config.json") for path in fetched) == 1, fetched
        wait_for("Next enabled by the loaded model",
                 lambda: enabled(ui.find("push button", "Next", window="Welcome")))
        assert focused(ui) not in (None, ("push button", "Back")), focused(ui)
        press("Return")
        ui.find("label", "All Set!", window="Welcome")
    print("ok")


main()
