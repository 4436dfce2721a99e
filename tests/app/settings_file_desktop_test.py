#!/usr/bin/python3
"""The settings file as people keep it. One kept in a dotfiles folder and linked into place stays
a link when the program writes its settings, and the file behind it takes the writes. One that
cannot be read, or is far too large to be settings, is moved aside and the first-run window that
opens says where it was kept. A named pipe in its place does not hold the start: it is left alone
and the person is told that settings are not saved. So are they, once, when the settings folder
takes no writes and they change a setting in the Settings window.

Usage: settings_file_desktop_test.py PENWHISK_BINARY HARNESS_DIR GTK_TEXT_APP
(inside run-desktop.sh)."""
import contextlib
import glob
import json
import os
import stat
import subprocess
import sys

PROGRAM, HARNESS = sys.argv[1:3]
sys.path.insert(0, HARNESS)
from penwhisk_desktop import (Penwhisk, config_dir, forget_everything, press,  # noqa: E402
                              read_settings, settings_path, skip_first_run, wait_for)

NOT_SAVED = "Settings Not Saved"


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


def remove_kept_copies():
    for path in glob.glob(settings_path() + ".corrupt-*"):
        os.remove(path)


def oversized_file_is_set_aside():
    forget_everything()
    remove_kept_copies()
    os.makedirs(config_dir(), exist_ok=True)
    with open(settings_path(), "wb") as f:
        f.truncate(1 << 30)  # a gigabyte, sparse
    with Penwhisk(PROGRAM) as app:
        notice = app.ui.find("label", "Your settings file could not be read*", window="Welcome")
        kept = glob.glob(settings_path() + ".corrupt-*")
        assert len(kept) == 1, kept
        assert os.path.getsize(kept[0]) == 1 << 30
        assert kept[0] in notice.get_name(), notice.get_name()
        assert "larger than 4 MiB" in app.log(), app.log()
    remove_kept_copies()
    print("oversized: moved aside unread, kept copy named in the first-run window")


def named_pipe_does_not_hold_the_start():
    forget_everything()
    os.makedirs(config_dir(), exist_ok=True)
    os.mkfifo(settings_path())
    with Penwhisk(PROGRAM) as app:
        ui = app.ui
        app.wait_for_window("Welcome")
        told = ui.find("label", "Penwhisk cannot save them*", window=NOT_SAVED)
        assert "it is a named pipe" in told.get_name(), told.get_name()
        assert stat.S_ISFIFO(os.stat(settings_path()).st_mode), "the pipe was replaced"
    os.remove(settings_path())
    print("named pipe: the start goes on, the pipe stays, the person is told")


@contextlib.contextmanager
def read_only(folder):
    """`folder` takes no new files while this lasts, also for root (immutable)."""
    root = os.geteuid() == 0
    if root:
        made = subprocess.run(["chattr", "+i", folder], capture_output=True).returncode == 0
    else:
        os.chmod(folder, 0o500)
        made = True
    try:
        yield made
    finally:
        if made:
            if root:
                subprocess.run(["chattr", "-i", folder], check=True)
            else:
                os.chmod(folder, 0o700)


def read_only_folder_is_told_once():
    forget_everything()
    skip_first_run()
    with Penwhisk(PROGRAM) as app:  # the first start writes what it seeds
        app.wait_for_log("Device architecture")
        wait_for("the first start's settings written",
                 lambda: read_settings().get("hasLaunchedBefore"))
    written = read_settings()
    with read_only(config_dir()) as made:
        if not made:
            print("read-only folder: this file system cannot make one for root; not tried")
            return
        with Penwhisk(PROGRAM) as app:
            app.wait_for_log("Device architecture")
            app.start_again()
            ui = app.ui
            ui.click_named("list item", "LLM Provider", window="Settings")
            ui.click_named("radio button", "Claude", window="Settings")
            told = ui.find("label", "Penwhisk cannot save them*", window=NOT_SAVED)
            assert settings_path() + " cannot be written" in told.get_name(), told.get_name()
            press("Escape")
            ui.wait_until_gone(window=NOT_SAVED)
            # Another change: the choice holds for the run, and nothing more is said.
            ui.click_named("radio button", "Gemini", window="Settings")
            ui.find("combo box", "gemini-1.5-pro", window="Settings")
            assert not ui.controls(window=NOT_SAVED), "told a second time"
    assert read_settings() == written
    print("read-only folder: told once in the Settings window")


linked_file_stays_linked()
unreadable_file_is_named()
oversized_file_is_set_aside()
named_pipe_does_not_hold_the_start()
read_only_folder_is_told_once()
