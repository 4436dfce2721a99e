#!/usr/bin/python3
"""The settings file as people keep it. One kept in a dotfiles folder and linked into place stays
a link when the program writes its settings, and the file behind it takes the writes. One that
cannot be read is moved aside and the first-run window that opens says where it was kept.

Usage: settings_file_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP
(inside run-desktop.sh)."""
import glob
import json
import os
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, config_dir, forget_everything,  # noqa: E402
                              settings_path, skip_first_run, wait_for)


def linked_file_stays_linked():
    forget_everything()
    dotfiles = os.path.join(os.environ["HOME"], "dotfiles", "penwhisk")
    os.makedirs(dotfiles, exist_ok=True)
    target = os.path.join(dotfiles, "settings.json")
    skip_first_run()
    os.replace(settings_path(), target)
    os.symlink(target, settings_path())
    with Penwhisk(PROGRAM) as app:
        app.wait_for_log("Device architecture")

        def written():
            with open(target, encoding="utf-8") as f:
                return json.load(f).get("hasLaunchedBefore") is True
        wait_for("the first launch written behind the link", written)
        assert os.path.islink(settings_path()), "the link was replaced by a plain file"
    os.remove(settings_path())
    print("linked: written through, link kept")


def unreadable_file_is_named():
    forget_everything()
    os.makedirs(config_dir(), exist_ok=True)
    with open(settings_path(), "w", encoding="utf-8") as f:
        f.write('{"isOnboardingComplete": true, "selectedProv')
    with Penwhisk(PROGRAM) as app:
        ui = app.ui
        kept = wait_for("the unreadable file moved aside",
                        lambda: glob.glob(settings_path() + ".corrupt-*"))
        assert len(kept) == 1, kept
        notice = ui.find("label", "Your settings file could not be read*", window="Welcome")
        assert kept[0] in notice.get_name(), notice.get_name()
        assert kept[0] in app.log(), app.log()
    print("unreadable: kept copy named in the first-run window")


linked_file_stays_linked()
unreadable_file_is_named()
