#!/usr/bin/env python3
# A drag with the real pointer: moves the X pointer to X1 Y1 with the X test extension, presses the
# first button, moves in small steps to X2 Y2, waits there for the window to answer and releases.
# With --hold it prints "over" once there and releases when a line comes on its standard input (the
# caller has seen the window answer). Exits 0 when the display could be opened.
#
#   pointer_drag.py X1 Y1 X2 Y2 [--hold]
import sys
import time

from xpointer import button, close, move

x1, y1, x2, y2 = (int(v) for v in sys.argv[1:5])
hold = "--hold" in sys.argv[5:]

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
if hold:
    print("over", flush=True)
    sys.stdin.readline()
else:
    time.sleep(0.6)
button(False)
time.sleep(0.5)
close()
