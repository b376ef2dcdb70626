#!/usr/bin/env python3
# The top-level windows of the X display, as a user sees them: "list" prints one line per mapped window
# with a process id (_NET_WM_PID), as "<window id> <pid> <title>"; "close ID" asks the window to close
# as a window manager's close button does (a WM_DELETE_WINDOW message). Exits 0 when the display could
# be opened.
#
#   xwindows.py list | close ID
import ctypes
import sys

import xpointer

_xlib = xpointer._xlib
_display = xpointer._display

ulong = ctypes.c_ulong
_xlib.XDefaultRootWindow.restype = ulong
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XQueryTree.argtypes = [
    ctypes.c_void_p,
    ulong,
    ctypes.POINTER(ulong),
    ctypes.POINTER(ulong),
    ctypes.POINTER(ctypes.POINTER(ulong)),
    ctypes.POINTER(ctypes.c_uint),
]
_xlib.XInternAtom.restype = ulong
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XGetWindowProperty.argtypes = [
    ctypes.c_void_p,
    ulong,
    ulong,
    ctypes.c_long,
    ctypes.c_long,
    ctypes.c_int,
    ulong,
    ctypes.POINTER(ulong),
    ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ulong),
    ctypes.POINTER(ulong),
    ctypes.POINTER(ctypes.c_void_p),
]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]


class WindowAttributes(ctypes.Structure):
    # Only the fields up to map_state are read; the rest is room for what the library writes.
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p),
        ("root", ulong),
        ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int),
        ("backing_planes", ulong),
        ("backing_pixel", ulong),
        ("save_under", ctypes.c_int),
        ("colormap", ulong),
        ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int),
        ("rest", ctypes.c_byte * 128),
    ]


_xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ulong, ctypes.POINTER(WindowAttributes)]
IS_VIEWABLE = 2


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ulong),
        ("message_type", ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
        # An XEvent is 24 longs.
        ("pad", ctypes.c_long * 12),
    ]


CLIENT_MESSAGE = 33


def atom(name):
    return _xlib.XInternAtom(_display, name.encode(), 0)


def prop(window, name, kind):
    actual, fmt, count, after, data = ulong(), ctypes.c_int(), ulong(), ulong(), ctypes.c_void_p()
    ok = _xlib.XGetWindowProperty(
        _display, window, atom(name), 0, 1024, 0, kind, ctypes.byref(actual), ctypes.byref(fmt),
        ctypes.byref(count), ctypes.byref(after), ctypes.byref(data),
    )
    if ok != 0 or not data.value or count.value == 0:
        return None
    try:
        if fmt.value == 32:
            return ctypes.cast(data, ctypes.POINTER(ulong))[0]
        return ctypes.string_at(data, count.value).decode("utf-8", "replace")
    finally:
        _xlib.XFree(data)


def toplevels():
    root = _xlib.XDefaultRootWindow(_display)
    root_ret, parent, children, n = ulong(), ulong(), ctypes.POINTER(ulong)(), ctypes.c_uint()
    if not _xlib.XQueryTree(_display, root, ctypes.byref(root_ret), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n)):
        return []
    found = []
    for i in range(n.value):
        w = children[i]
        attrs = WindowAttributes()
        if not _xlib.XGetWindowAttributes(_display, w, ctypes.byref(attrs)) or attrs.map_state != IS_VIEWABLE:
            continue
        pid = prop(w, "_NET_WM_PID", 6)  # CARDINAL
        if pid is None:
            continue
        title = prop(w, "_NET_WM_NAME", atom("UTF8_STRING")) or prop(w, "WM_NAME", 31) or ""  # STRING
        found.append((w, pid, title))
    if children:
        _xlib.XFree(children)
    return found


# A window can go away between the listing of the root's children and the questions about it (a closing
# window's server side ends after its process): Xlib's default handler would end this process on the
# error, so while listing an error only fails that one question and the window is left out.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_xlib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_xlib.XSetErrorHandler.restype = ctypes.c_void_p
_ignore_errors = _ERROR_HANDLER(lambda display, error: 0)

if sys.argv[1] == "list":
    _xlib.XSetErrorHandler(_ignore_errors)
    for w, pid, title in toplevels():
        print(w, pid, title.replace("\n", " "))
elif sys.argv[1] == "close":
    window = int(sys.argv[2])
    event = ClientMessage()
    event.type = CLIENT_MESSAGE
    event.window = window
    event.message_type = atom("WM_PROTOCOLS")
    event.format = 32
    event.data[0] = atom("WM_DELETE_WINDOW")
    event.data[1] = 0  # CurrentTime
    _xlib.XSendEvent(_display, window, 0, 0, ctypes.byref(event))
    _xlib.XFlush(_display)
else:
    sys.exit("usage: xwindows.py list | close ID")
xpointer.close()
