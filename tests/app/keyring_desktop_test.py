#!/usr/bin/python3
"""API keys when the keyring does not answer. An older settings file holds a key in plain text and
the Secret Service hangs (stopped): Penwhisk starts and the old plain copy stays usable meanwhile
(a compose request typed in another application carries it), the LLM Provider page says under
"API Key" that the key is not saved, and a new key typed key by key arrives whole. Once the
keyring answers, the new key is saved without anything else done, the line goes, and no plain
copy is left in the settings file to come back at the next start.

Usage: keyring_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS, GTK_APP = sys.argv[1:4]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (FrozenKeyring, OpenAIServer, Penwhisk, TargetApp,  # noqa: E402
                              Ui, active_window_pid, forget_everything, press, read_settings,
                              skip_first_run, stored_secret, type_keys, wait_for)

NEW_KEY = "sk-new-42"
NOTICE = "Not saved yet*"


def compose_with_old_key(app, server):
    """"//" and an instruction in another application: the request goes out with the old key."""
    with TargetApp(["/usr/bin/python3", GTK_APP], "--focus", "single") as target:
        target.wait_until_active()
        type_keys("//")
        wait_for("the input panel to take the keys", lambda: active_window_pid() == app.pid)
        type_keys("a greeting")
        press("Return")
        request = server.wait_for_request()
        assert request["headers"].get("Authorization") == "Bearer sk-old", request["headers"]
        target.wait_for_dump("the answer in the field", lambda d: d["single"] == "Hello")


def change_key_while_frozen(app, keyring):
    """The old key not saved yet, a new one typed, the keyring back: the new one is saved."""
    app.start_again()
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


def main():
    forget_everything()
    with OpenAIServer(["Hello"]) as server, FrozenKeyring() as keyring:
        skip_first_run(openAIApiKey="sk-old", openAIBaseDomain=server.base_url,
                       isGenerationPreviewEnabled=False)
        with Penwhisk(PROGRAM) as app:
            app.wait_for_log("Device architecture")
            compose_with_old_key(app, server)
            change_key_while_frozen(app, keyring)
    print("ok")


main()
