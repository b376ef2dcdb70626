# Presses one key or a chord of the X keyboard by keysym names (e.g. "Menu", "Control_L+q") through the
# X test extension, for keys that WebDriver cannot send (or when there is no WebDriver session). Several
# chords are pressed one after the other at once, as a quick typist's keys arrive.
# Usage: xkey.py NAME[+NAME...] [NAME[+NAME...] ...]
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


def chord_codes(chord):
    codes = []
    for name in chord.split("+"):
        code = _xlib.XKeysymToKeycode(xpointer._display, _xlib.XStringToKeysym(name.encode()))
        if not code:
            sys.exit("no key " + name)
        codes.append(code)
    return codes


for codes in [chord_codes(chord) for chord in sys.argv[1:]]:
    # Down in order, up in reverse.
    for code, down in [(c, 1) for c in codes] + [(c, 0) for c in reversed(codes)]:
        _xtst.XTestFakeKeyEvent(xpointer._display, code, down, 0)
        _xlib.XFlush(xpointer._display)
xpointer.close()
