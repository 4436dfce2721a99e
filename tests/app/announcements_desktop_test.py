#!/usr/bin/python3
"""What a screen reader is told without moving the focus, as an AT-SPI event listener (a screen
reader's way in) hears it: in the first run the local model's failed download is announced by a
notification that shows with the failure as its name, and so is its start when the download
runs.

Usage: announcements_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_APP MODEL_HUB
(inside run-desktop.sh)."""
import sys
import tempfile

PROGRAM, HARNESS, GTK_APP, MODEL_HUB = sys.argv[1:5]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (ModelHub, Penwhisk, forget_everything, press,  # noqa: E402
                              wait_for, write_settings)

from gi.repository import Atspi, GLib  # noqa: E402

MODEL = "Llama-3.2-1B-Instruct-4bit"


class Listener:
    """The events a screen reader would get from Penwhisk: (type, role, name) of each."""

    def __init__(self, pid):
        self.pid, self.events = pid, []
        self._listener = Atspi.EventListener.new(self._heard)
        for kind in ("object:state-changed:showing", "object:state-changed:focused",
                     "object:property-change:accessible-name"):
            self._listener.register(kind)

    def _heard(self, event):
        try:
            if event.source.get_process_id() != self.pid:
                return
            self.events.append((event.type, event.source.get_role_name(),
                                event.source.get_name() or ""))
        except GLib.Error:
            pass  # gone before we asked

    def heard(self, predicate):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        return next((event for event in self.events if predicate(*event)), None)

    def wait_for(self, what, predicate, timeout=20):
        return wait_for(what, lambda: self.heard(predicate), timeout)


def announced(text):
    return lambda kind, role, name: (role == "notification" and name.startswith(text)
                                     and kind.startswith("object:state-changed:showing"))


def main():
    forget_everything()
    write_settings({"selectedProviderType": "local", "selectedLocalModel": MODEL})
    with ModelHub(MODEL_HUB, "--missing-until-release") as hub, \
            tempfile.TemporaryDirectory() as documents, \
            Penwhisk(PROGRAM, env=hub.environment(documents)) as app:
        ui = app.ui
        app.wait_for_window("Welcome")
        listener = Listener(app.pid)
        press("Return")
        ui.find("label", "Permission Granted", window="Welcome")
        # The program sends events once it knows someone listens: a focus change shows it does.
        press("Tab")
        listener.wait_for("a focus event", lambda kind, role, name: "focused" in kind)
        press("shift+Tab", "Return")
        ui.find("label", "Select LLM Provider", window="Welcome")

        ui.click_named("push button", "Download", window="Welcome")
        listener.wait_for("the failure announced", announced("Failed to load model: "))

        hub.release()
        ui.click_named("push button", "Retry", window="Welcome")
        listener.wait_for("the download announced", announced(f"Downloading mlx-community/{MODEL}"))
        listener.wait_for("the loaded model announced", announced("Model loaded"), timeout=120)
    print("ok")


main()
