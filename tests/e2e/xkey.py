# Presses one key of the X keyboard by its keysym name (e.g. "Menu") through the X test extension, for
# keys that WebDriver cannot send.  Usage: xkey.py NAME
import ctypes
import sys

import xpointer

_xlib = xpointer._xlib
_xtst = xpointer._xtst
_xlib.XStringToKeysym.restype = ctypes.c_ulong
_xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
_xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
_xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

code = _xlib.XKeysymToKeycode(xpointer._display, _xlib.XStringToKeysym(sys.argv[1].encode()))
if not code:
    sys.exit("no key " + sys.argv[1])
for down in (1, 0):
    _xtst.XTestFakeKeyEvent(xpointer._display, code, down, 0)
    _xlib.XFlush(xpointer._display)
xpointer.close()
