#!/usr/bin/python3
"""API keys when the keyring does not answer. An older settings file holds a key in plain text and
the Secret Service hangs (stopped): Penwhisk starts, the LLM Provider page says under "API Key"
that the key is not saved, a new key typed key by key arrives whole, and the old plain copy stays
usable meanwhile. Once the keyring answers, the new key is saved without anything else done, the
line goes, and no plain copy is left in the settings file to come back at the next start.

Usage: keyring_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP (inside run-desktop.sh)."""
import subprocess
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (FrozenKeyring, Penwhisk, Ui, forget_everything,  # noqa: E402
                              press, read_settings, skip_first_run, stored_secret, type_keys,
                              wait_for)

NEW_KEY = "sk-new-42"
NOTICE = "Not saved yet*"


def main():
    forget_everything()
    skip_first_run(openAIApiKey="sk-old")
    with FrozenKeyring() as keyring, Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture")
        subprocess.run([PROGRAM], check=True, capture_output=True, timeout=30)
        ui = app.ui
        ui.click_named("list item", "LLM Provider", window="Settings")
        # The move of the old key into the keyring timed out: it is not saved, and says so.
        ui.find("label", NOTICE, window="Settings", timeout=30)

        key = ui.in_row_of(ui.find("label", "API Key", window="Settings"), "password text")
        ui.click(key)
        press("ctrl+a")
        type_keys(NEW_KEY)
        wait_for("the whole key in the field", lambda: Ui.length(key) == len(NEW_KEY))
        assert read_settings().get("openAIApiKey") == "sk-old", "the plain copy went too early"
        assert ui.controls("label", NOTICE), "an unsaved key shown as saved"

        keyring.thaw()
        wait_for("the new key in the keyring", lambda: stored_secret("openAIApiKey") == NEW_KEY,
                 timeout=40)
        ui.wait_until_gone("label", NOTICE, window="Settings", timeout=30)
        wait_for("no plain copy in the settings file",
                 lambda: "openAIApiKey" not in read_settings())
    print("ok")


main()
