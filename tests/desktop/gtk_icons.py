#!/usr/bin/python3
# Asks GTK's own icon theme lookup for icon files: reads {"path": [...], "theme": ..., "names": [...],
# "sizes": [...], "scales": [...]} on standard input and prints {"name size scale": file or null}.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

request = json.load(sys.stdin)
theme = Gtk.IconTheme.new()
theme.set_search_path(request["path"])
theme.set_custom_theme(request["theme"])
out = {}
for name in request["names"]:
    for size in request["sizes"]:
        for scale in request["scales"]:
            info = theme.lookup_icon_for_scale(name, size, scale, 0)
            out[f"{name} {size} {scale}"] = info.get_filename() if info else None
json.dump(out, sys.stdout)
