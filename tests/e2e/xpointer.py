# The X pointer driven with the X test extension, for the end-to-end helpers that drag: the display is
# opened on import (the process exits when it cannot be); `move` and `button` take effect at once.
import ctypes
import sys

_xlib = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_display = _xlib.XOpenDisplay(None)
if not _display:
    sys.exit("cannot open the display")


def move(x, y):
    _xtst.XTestFakeMotionEvent(_display, -1, x, y, 0)
    _xlib.XFlush(_display)


def button(down):
    _xtst.XTestFakeButtonEvent(_display, 1, 1 if down else 0, 0)
    _xlib.XFlush(_display)


def close():
    _xlib.XCloseDisplay(_display)
