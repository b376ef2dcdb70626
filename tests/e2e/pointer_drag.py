#!/usr/bin/env python3
# A drag with the real pointer: moves the X pointer to X1 Y1 with the X test extension, presses the
# first button, moves in small steps to X2 Y2, waits there for the window to answer and releases.
# Exits 0 when the display could be opened.
#
#   pointer_drag.py X1 Y1 X2 Y2
import ctypes
import sys
import time

x1, y1, x2, y2 = (int(v) for v in sys.argv[1:5])

xlib = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")


def move(x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xlib.XFlush(display)


def button(down):
    xtst.XTestFakeButtonEvent(display, 1, 1 if down else 0, 0)
    xlib.XFlush(display)


move(x1, y1)
time.sleep(0.3)
button(True)
time.sleep(0.2)
# Past the drag threshold first, then across.
for i in range(1, 6):
    move(x1 + i * 3, y1 + i * 2)
    time.sleep(0.04)
steps = 30
for i in range(1, steps + 1):
    move(x1 + 15 + (x2 - x1 - 15) * i // steps, y1 + 10 + (y2 - y1 - 10) * i // steps)
    time.sleep(0.04)
for dx in (1, 2, 1, 0):
    move(x2 + dx, y2)
    time.sleep(0.1)
time.sleep(0.6)
button(False)
time.sleep(0.5)
xlib.XCloseDisplay(display)
