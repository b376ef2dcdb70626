#!/usr/bin/env python3
"""Checks that the router's forwarding wrapper hands on every call of the file-system interface.

A method the wrapper does not forward silently falls back to the interface's default, which answers
for the wrapper instead of the back end behind it (no extended attributes, a removal without its
guard, ...). The check compiles the wrapper against a strict copy of the interface in which every
virtual method is pure: the wrapper may be instantiated only if it overrides all of them. To show that
the check can fail, it then drops single forwarders from a copy of the wrapper and expects each build
to be refused.

    forwarding_check.py <c++ compiler> <source folder> <scratch folder>
"""
import pathlib
import re
import shutil
import subprocess
import sys

compiler, source, scratch = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
interface = (source / "vfs/file_system.hpp").read_text()
wrapper = (source / "router/forwarding.hpp").read_text()

# Every virtual declaration that ends in ")" or ") const" before its ";" gets "= 0". Declarations that
# are already pure end in "= 0;" and do not match.
strict, made_pure = re.subn(r"(\bvirtual\b[^;{}]*?\)(?:\s*const)?)\s*;", r"\1 = 0;", interface)
if made_pure < 20:
    sys.exit(f"the interface's declarations were not recognised ({made_pure} found)")

CHECK = """#include <type_traits>
#include "router/forwarding.hpp"
static_assert(!std::is_abstract_v<tovrel::router::Forwarding<tovrel::vfs::FileSystem>>,
              "the forwarding wrapper does not forward every method of vfs::FileSystem");
"""


def builds(wrapper_text: str, name: str) -> tuple[bool, str]:
    folder = scratch / name
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "vfs").mkdir(parents=True)
    (folder / "router").mkdir(parents=True)
    (folder / "vfs/file_system.hpp").write_text(strict)
    (folder / "router/forwarding.hpp").write_text(wrapper_text)
    (folder / "check.cpp").write_text(CHECK)
    done = subprocess.run(
        [compiler, "-std=c++23", "-fsyntax-only", "-I", str(folder), "-I", str(source), str(folder / "check.cpp")],
        capture_output=True,
        text=True,
    )
    return done.returncode == 0, done.stderr


ok, said = builds(wrapper, "whole")
if not ok:
    print(said[-4000:])
    sys.exit("FAIL: router::Forwarding does not override every virtual method of vfs::FileSystem")


def without(method: str) -> str:
    """The wrapper's text with the forwarder of `method` (its whole definition) removed."""
    start = re.search(r"\n  [^\n]*\b" + method + r"\(", wrapper)
    if not start:
        sys.exit(f"the wrapper has no forwarder of {method}")
    end = wrapper.index("\n  }\n", start.start()) + len("\n  }")
    return wrapper[: start.start()] + wrapper[end:]


for method in ("get_private_writer", "has_extended_attributes", "remove_moved"):
    ok, said = builds(without(method), "without-" + method)
    if ok or "abstract" not in said:
        sys.exit(f"FAIL: a wrapper without {method} was not refused")

print(f"forwarding wrapper complete ({made_pure} defaulted methods checked)")
