#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the C++ of the debug build, using its compile_commands.json.
#   scripts/tidy.sh                 every source file of the build
#   scripts/tidy.sh --changed [REF] the sources changed since REF (default: where this branch left main),
#                                   committed or not; a changed header brings in the source of its name
#   scripts/tidy.sh FILE...         the given source files
# Not part of scripts/test.sh: a whole run takes minutes. Exits 1 when clang-tidy reports an error.
#
# The code is C++23 built by g++ 12; clang-tidy 14 cannot read libstdc++ 12's <expected>, so this needs
# clang-tidy 17 or newer (Debian: `apt-get install clang-tidy-19`). CLANG_TIDY=path picks another one.
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=${CLANG_TIDY:-}
if [ -z "$tidy" ]; then
  for v in 21 20 19 18 17; do
    if command -v "clang-tidy-$v" >/dev/null; then tidy=$(command -v "clang-tidy-$v"); break; fi
  done
fi
if [ -z "$tidy" ]; then
  echo "tidy: needs clang-tidy 17 or newer; install one with: apt-get install clang-tidy-19" >&2
  exit 2
fi

[ -f build/debug/compile_commands.json ] || cmake --preset debug >/dev/null

# The build's commands are g++'s: for clang the precompiled header is read as text, and g++-only
# warning flags are not errors.
db=build/tidy
mkdir -p "$db"
python3 - build/debug/compile_commands.json "$db" <<'EOF'
import json, os, shlex, shutil, sys
db = sys.argv[2]
generated = os.path.abspath("build") + "/"
entries, copies = [], {}
for entry in json.load(open(sys.argv[1])):
    source = entry["file"]
    if source.startswith(generated) or source.endswith(".cxx"):  # generated sources and precompiled headers
        continue
    words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    kept = [words[0], "-Wno-unknown-warning-option"]
    words = iter(words[1:])
    for word in words:
        if word == "-include":
            header = next(words)
            if header.endswith("cmake_pch.hxx"):
                # The same header, away from the g++ .gch beside it that clang would try to read.
                if header not in copies:
                    copies[header] = os.path.abspath(os.path.join(db, f"pch{len(copies)}.hxx"))
                    shutil.copyfile(os.path.join(entry["directory"], header), copies[header])
                header = copies[header]
            kept += ["-include", header]
        elif word not in ("-Winvalid-pch", "-Werror"):
            kept.append(word)
    entries.append({"directory": entry["directory"], "file": source, "arguments": kept})
json.dump(entries, open(os.path.join(db, "compile_commands.json"), "w"), indent=1)
EOF

mapfile -t known < <(python3 -c 'import json,sys; [print(e["file"]) for e in json.load(open(sys.argv[1]))]' \
  "$db/compile_commands.json")

files=()
if [ "${1:-}" = "--changed" ]; then
  base=$(git merge-base HEAD "${2:-main}")
  mapfile -t changed < <({ git diff --name-only "$base"; git ls-files --others --exclude-standard; } |
    grep -E '^(src|tests|bench)/.*\.(cpp|hpp|h)$' | sort -u)
  for f in "${changed[@]}"; do
    stem=$(pwd)/${f%.*}
    for k in "${known[@]}"; do
      if [ "$k" = "$stem.cpp" ]; then files+=("$k"); fi
    done
  done
  if [ ${#files[@]} -eq 0 ]; then
    echo "tidy: no changed source files"
    exit 0
  fi
elif [ $# -gt 0 ]; then
  for f in "$@"; do files+=("$(realpath "$f")"); done
else
  files=("${known[@]}")
fi

echo "tidy: $("$tidy" --version | grep -o 'version [0-9.]*'), ${#files[@]} files"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export tidy db out
# One output file per source, printed whole at the end, so that parallel runs do not interleave.
printf '%s\0' "${files[@]}" | xargs -0 -r -n 1 -P "${JOBS:-4}" sh -c \
  '"$tidy" -p "$db" --quiet "$1" >"$out/$(echo "$1" | tr / _).txt" 2>&1 || echo "$1" >>"$out/failed"' sh || true
status=0
for f in "$out"/*.txt; do
  [ -f "$f" ] || continue
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$f" || true
done
if [ -f "$out/failed" ]; then
  echo "tidy: clang-tidy failed on:" >&2
  cat "$out/failed" >&2
  status=1
fi
exit $status
