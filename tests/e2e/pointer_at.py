#!/usr/bin/env python3
# The real pointer moved to X Y with the X test extension and, with "click", a press and release of the
# first button there. Exits 0 when the display could be opened.
#
#   pointer_at.py move|click X Y
import sys
import time

from xpointer import button, close, move

what = sys.argv[1]
x, y = (int(v) for v in sys.argv[2:4])

move(x, y)
time.sleep(0.2)
if what == "click":
    button(True)
    time.sleep(0.1)
    button(False)
    time.sleep(0.2)
close()
