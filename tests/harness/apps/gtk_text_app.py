#!/usr/bin/python3
"""GTK 3 target application for desktop tests: one single-line and one multi-line text field.

  gtk_text_app.py [--window-title T] [--single TEXT] [--multi TEXT] [--focus single|multi]
                  [--dump FILE]

With --dump, the fields' contents are written to FILE as JSON {"single", "multi",
"singleSelection", "multiSelection"} at start and after every change of text or selection
(atomically, by rename), so a test can read them back without AT-SPI. A selection is [start, end]
in characters, the caret's position twice when nothing is selected.
"""
import argparse
import json
import os
import signal

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--window-title", dest="title", default="Penwhisk GTK target")
    parser.add_argument("--single", default="")
    parser.add_argument("--multi", default="")
    parser.add_argument("--focus", choices=["single", "multi"], default="single")
    parser.add_argument("--dump")
    args = parser.parse_args()

    window = Gtk.Window(title=args.title)
    window.set_default_size(480, 320)
    window.connect("destroy", Gtk.main_quit)

    entry = Gtk.Entry()
    entry.set_text(args.single)
    entry.get_accessible().set_name("Single line")

    view = Gtk.TextView()
    view.set_wrap_mode(Gtk.WrapMode.WORD_CHAR)
    view.get_buffer().set_text(args.multi)
    view.get_accessible().set_name("Multi line")
    scroller = Gtk.ScrolledWindow()
    scroller.add(view)

    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8, margin=8)
    box.pack_start(entry, False, False, 0)
    box.pack_start(scroller, True, True, 0)
    window.add(box)

    def entry_selection():
        bounds = entry.get_selection_bounds()
        return list(bounds) if bounds else [entry.get_position()] * 2

    def view_selection():
        buf = view.get_buffer()
        bounds = buf.get_selection_bounds()
        if bounds:
            return sorted(i.get_offset() for i in bounds)
        return [buf.get_iter_at_mark(buf.get_insert()).get_offset()] * 2

    def dump(*_):
        if not args.dump:
            return
        buf = view.get_buffer()
        multi = buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
        tmp = args.dump + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"single": entry.get_text(), "multi": multi,
                       "singleSelection": entry_selection(), "multiSelection": view_selection()},
                      f, ensure_ascii=False)
        os.replace(tmp, args.dump)

    entry.connect("changed", dump)
    entry.connect("notify::cursor-position", dump)
    entry.connect("notify::selection-bound", dump)
    view.get_buffer().connect("changed", dump)
    view.get_buffer().connect("mark-set", dump)

    window.show_all()
    (entry if args.focus == "single" else view).grab_focus()
    window.present()
    dump()

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
