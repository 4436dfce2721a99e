#!/usr/bin/python3
"""Checks the headless desktop run-desktop.sh provides, with both target applications.

  smoke_test.py GTK_APP QT_APP      (run inside run-desktop.sh)

Each application must become the active window, receive typed keys, and show its two named
text fields on the accessibility bus; the keyring must be unlocked.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TIMEOUT_S = 20


def wait_until(what, predicate):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def active_window_pid():
    out = subprocess.run(["xdotool", "getactivewindow", "getwindowpid"],
                         capture_output=True, text=True)
    return int(out.stdout) if out.returncode == 0 and out.stdout.strip().isdigit() else None


def read_dump(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def accessible_names(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        names, stack = set(), [app]
        while stack and len(names) < 500:
            node = stack.pop()
            names.add(node.get_name())
            stack.extend(node.get_child_at_index(j) for j in range(node.get_child_count()))
        return names
    return set()


def check_keyring():
    attrs = ["application", "penwhisk-smoke", "key", "k"]
    subprocess.run(["secret-tool", "store", "--label=smoke", *attrs], input="v", text=True,
                   check=True, timeout=10)
    out = subprocess.run(["secret-tool", "lookup", *attrs], capture_output=True, text=True,
                         check=True, timeout=10)
    assert out.stdout == "v", f"keyring returned {out.stdout!r}"


def check_app(name, command, workdir):
    dump = os.path.join(workdir, name + ".json")
    title = f"Penwhisk smoke {name}"
    proc = subprocess.Popen([*command, "--window-title", title, "--dump", dump])
    try:
        wait_until(f"{name} to become the active window", lambda: active_window_pid() == proc.pid)
        wait_until(f"{name} to write its contents", lambda: read_dump(dump))
        subprocess.run(["xdotool", "type", "--delay", "20", "ab"], check=True)
        wait_until(f"{name} to receive typed keys",
                   lambda: (read_dump(dump) or {}).get("single") == "ab")
        names = wait_until(f"{name} on the accessibility bus",
                           lambda: {"Single line", "Multi line"} <= accessible_names(proc.pid)
                           and accessible_names(proc.pid))
        assert title in names, f"{name}: window title missing from {sorted(names)}"
        print(f"{name}: active, typed into, accessible")
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def main():
    gtk_app, qt_app = sys.argv[1:3]
    enabled = subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"],
        capture_output=True, text=True, check=True)
    assert "true" in enabled.stdout, "accessibility is not enabled"
    check_keyring()
    with tempfile.TemporaryDirectory() as workdir:
        check_app("gtk", ["/usr/bin/python3", gtk_app], workdir)
        check_app("qt", [qt_app], workdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
