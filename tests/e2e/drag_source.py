#!/usr/bin/env python3
# Another application dragging a file into the window: a small GTK window offers FILE as a
# "text/uri-list" drag; the pointer is moved with the X test extension from that window to the screen
# point X Y and released there. Prints "dropped" once the drag has ended and exits 0 (1 when the drag
# never started).
#
# A loaded machine may answer late at every step, so each step waits for its state rather than for a
# time: the source window shown before the press, the drag begun before the pointer leaves (a press
# the source never took up is made again, at most three times), and the window under the pointer
# answering the drag at the target point before the release.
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
PRESSES = 3

window = Gtk.Window(title="drag source")
window.set_default_size(SIZE, SIZE)
window.move(SOURCE_X, SOURCE_Y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris([GLib.filename_to_uri(path, None)]))
state = {"mapped": False, "context": None, "ended": False}
window.connect("map-event", lambda *_: state.update(mapped=True))
box.connect("drag-begin", lambda _w, context: state.update(context=context))
box.connect("drag-end", lambda *_: (print("dropped", flush=True), state.update(ended=True)))
window.connect("destroy", Gtk.main_quit)
window.show_all()

start_x, start_y = SOURCE_X + SIZE // 2, SOURCE_Y + SIZE // 2
leave = [(start_x - i * 4, start_y) for i in range(1, 8)]
cross = [(start_x + (target_x - start_x) * i // 30, start_y + (target_y - start_y) * i // 30) for i in range(1, 31)]


def waiting(done, limit_ms, at=None):
    """Waits until done() holds, at most limit_ms; with at=(x, y) the pointer keeps moving a pixel
    around that point, since a drag answers only when the pointer moves. Answers whether it held."""
    waited = 0
    while not done() and waited < limit_ms:
        if at:
            move(at[0] + (waited // 100) % 3, at[1])
        yield 100
        waited += 100
    if at:
        move(*at)
    return done()


def accepted():
    context = state["context"]
    return context is not None and context.get_dest_window() is not None and context.get_selected_action() != 0


def run():
    yield from waiting(lambda: state["mapped"], 30_000)
    for _ in range(PRESSES):
        move(start_x, start_y)
        yield 300
        button(True)
        yield 200
        for x, y in leave:
            move(x, y)
            yield 40
        if (yield from waiting(lambda: state["context"] is not None, 10_000, leave[-1])):
            break
        button(False)
        yield 300
    else:
        Gtk.main_quit()
        return
    for x, y in cross:
        move(x, y)
        yield 40
    # The window under the pointer accepts the drag for the target point itself: a few more moves
    # there first, so that its answer is not one for a point passed on the way.
    yield from waiting(lambda: False, 500, (target_x, target_y))
    yield from waiting(accepted, 30_000, (target_x, target_y))
    button(False)
    yield from waiting(lambda: state["ended"], 40_000)
    GLib.timeout_add(300, Gtk.main_quit)


script = run()


def step():
    try:
        GLib.timeout_add(next(script), step)
    except StopIteration:
        pass
    return False


GLib.timeout_add(100, step)
Gtk.main()
if state["context"] is None:
    print("the drag did not start", flush=True)
    sys.exit(1)
