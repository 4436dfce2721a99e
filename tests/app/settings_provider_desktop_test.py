#!/usr/bin/python3
"""The LLM Provider page as a person fills it in: the model "custom", then "Custom Model", "API
Key" and "Base Domain" each clicked and typed into key by key. Every value is stored whole (the
key in the Secret Service only), and the next request, started by two slashes typed in another
application, goes to the typed base address with the typed key and model.

Usage: settings_provider_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP
(inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS, GTK_APP = sys.argv[1:4]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (OpenAIServer, Penwhisk, TargetApp, Ui,  # noqa: E402
                              forget_everything, press, read_settings, skip_first_run,
                              stored_secret, type_keys, wait_for)

KEY = "sk-typed-4711"
MODEL = "my-model"


def type_into(ui, role, label, text, replace=False):
    """Clicks the field beside `label` and types `text` into it."""
    field = ui.in_row_of(ui.find("label", label, window="Settings"), role)
    ui.click(field)
    if replace:
        press("ctrl+a")
    type_keys(text)
    wait_for(f"all of {label!r} in its field", lambda: Ui.length(field) == len(text))


def main():
    forget_everything()
    with OpenAIServer(["Hello", " there"]) as server:
        skip_first_run()
        with Penwhisk(PROGRAM) as app:
            app.wait_for_log("Device architecture")
            app.start_again()
            ui = app.ui
            ui.click_named("list item", "LLM Provider", window="Settings")

            # The model picker: open it and pick "custom", its last entry (the open list is a
            # popup, which Qt leaves out of the accessibility tree: keys choose in it).
            before = set(app.windows())
            ui.click(ui.find("combo box", "gpt-4o-mini", window="Settings"))
            wait_for("the model list", lambda: set(app.windows()) - before)
            press("End", "Return")
            ui.find("combo box", "custom", window="Settings")
            type_into(ui, "text", "Custom Model", MODEL)
            type_into(ui, "password text", "API Key", KEY)
            type_into(ui, "text", "Base Domain", server.base_url, replace=True)

            wait_for("the key in the Secret Service", lambda: stored_secret("openAIApiKey") == KEY)
            settings = read_settings()
            assert settings.get("selectedOpenAIModel") == "custom", settings
            assert settings.get("customOpenAIModel") == MODEL, settings
            assert settings.get("openAIBaseDomain") == server.base_url, settings
            assert "openAIApiKey" not in settings, "a key in the settings file"
            assert not ui.controls("label", "Not saved*"), "a saved key shown as not saved"

            # Two slashes at the start of a line in another application open the compose panel.
            with TargetApp(["/usr/bin/python3", GTK_APP], "--multi", "Dear team,\n",
                           "--focus", "multi") as target:
                target.wait_until_active()
                press("ctrl+End")
                type_keys("//")
                wait_for("the compose panel", lambda: ui.controls("text", window=""))
                type_keys("say hi")
                press("Return")
                request = server.wait_for_request()
                assert request["path"] == "/v1/chat/completions", request["path"]
                assert request["headers"].get("Authorization") == "Bearer " + KEY, request
                assert request["body"]["model"] == MODEL, request["body"]
    print("ok")


main()
