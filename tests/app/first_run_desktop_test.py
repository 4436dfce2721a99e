#!/usr/bin/python3
"""The first-run window as a new user goes through it: Next, Next, a key typed key by key into
"API Key", Next, Finish. The whole key reaches the Secret Service and nothing of it the settings
file.

Usage: first_run_desktop_test.py PENWHISK_BINARY HARNESS_DIR (inside run-desktop.sh)."""
import sys

PROGRAM, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, Ui, forget_everything, read_settings,  # noqa: E402
                              settings_path, stored_secret, type_keys, wait_for, windows)

KEY = "sk-test-12345"


def main():
    forget_everything()
    with Penwhisk(PROGRAM) as app:
        ui = app.ui
        ui.find("label", "Welcome to Penwhisk!", window="Welcome")
        ui.click_named("push button", "Next", window="Welcome")
        # The test desktop has accessibility on, so the permission is there at once.
        ui.find("label", "Permission Granted", window="Welcome")
        ui.click_named("push button", "Next", window="Welcome")
        ui.find("label", "Select LLM Provider", window="Welcome")

        # The one hidden-text field of the step.
        key = ui.find("password text", window="Welcome")
        ui.click(key)
        type_keys(KEY)
        wait_for("the whole key in the field", lambda: Ui.length(key) == len(KEY))
        wait_for("the key in the Secret Service", lambda: stored_secret("openAIApiKey") == KEY)

        ui.click_named("push button", "Next", window="Welcome")
        ui.find("label", "All Set!", window="Welcome")
        ui.click_named("push button", "Finish", window="Welcome")
        wait_for("the first-run window to close", lambda: not windows("--name", "^Welcome$"))

        settings = read_settings()
        assert settings.get("isOnboardingComplete") is True, settings
        assert "openAIApiKey" not in settings, "a key in the settings file"
        assert KEY not in open(settings_path(), encoding="utf-8").read()
    print("ok")


main()
