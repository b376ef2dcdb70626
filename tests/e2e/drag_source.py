#!/usr/bin/env python3
# Another application dragging a file into the window: a small GTK window offers FILE as a
# "text/uri-list" drag; the pointer is moved with the X test extension from that window to the screen
# point X Y and released there. Prints "dropped" once the drag has ended and exits 0 (1 when the drag
# never started).
#
#   drag_source.py FILE X Y
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

from xpointer import button, move  # noqa: E402

path, target_x, target_y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
SOURCE_X, SOURCE_Y, SIZE = 1320, 100, 200

window = Gtk.Window(title="drag source")
window.set_default_size(SIZE, SIZE)
window.move(SOURCE_X, SOURCE_Y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris([GLib.filename_to_uri(path, None)]))
state = {"started": False}
box.connect("drag-begin", lambda *_: state.update(started=True))
box.connect("drag-end", lambda *_: (print("dropped", flush=True), GLib.timeout_add(300, Gtk.main_quit)))
window.connect("destroy", Gtk.main_quit)
window.show_all()

# The pointer's way: press in the source, leave it in small steps, cross to the target, wait there for
# the window to answer, release.
start_x, start_y = SOURCE_X + SIZE // 2, SOURCE_Y + SIZE // 2
steps = [(start_x - i * 4, start_y) for i in range(1, 8)]
steps += [(start_x + (target_x - start_x) * i // 30, start_y + (target_y - start_y) * i // 30) for i in range(1, 31)]
steps += [(target_x + dx, target_y) for dx in (1, 2, 3, 2, 1, 0)]


def run():
    move(start_x, start_y)
    yield 300
    button(True)
    yield 200
    for x, y in steps:
        move(x, y)
        yield 40
    yield 500
    button(False)
    yield 5000
    Gtk.main_quit()


script = run()


def step():
    try:
        GLib.timeout_add(next(script), step)
    except StopIteration:
        pass
    return False


GLib.timeout_add(800, step)
Gtk.main()
if not state["started"]:
    print("the drag did not start", flush=True)
    sys.exit(1)
