#!/usr/bin/python3
"""GTK 3 window with one password entry holding a secret, focused: a target whose text the
accessibility adapter must never give out; below it an ordinary entry (Tab reaches it), whose
text is read as any other.

  gtk_password_app.py --window-title T --secret TEXT [--plain TEXT]
"""
import argparse
import signal

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--window-title", dest="title", default="Penwhisk password target")
    parser.add_argument("--secret", default="")
    parser.add_argument("--plain", default="")
    args = parser.parse_args()

    window = Gtk.Window(title=args.title)
    window.set_default_size(320, 80)
    window.connect("destroy", Gtk.main_quit)
    entry = Gtk.Entry()
    entry.set_visibility(False)
    entry.set_text(args.secret)
    plain = Gtk.Entry()
    plain.set_text(args.plain)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    box.pack_start(entry, False, False, 0)
    box.pack_start(plain, False, False, 0)
    window.add(box)
    window.show_all()
    entry.grab_focus()
    window.present()

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
