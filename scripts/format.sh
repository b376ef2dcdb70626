#!/usr/bin/env bash
# Lays out the sources: clang-format (.clang-format) on the C++ under src, tests and bench, Prettier
# (web/.prettierrc.json) on web/src.
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; lists the files that differ and exits 1 if there are any
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

# The layout depends on the formatter's version: the one Debian installs as `clang-format` (14).
clang_format=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
if [ -z "$clang_format" ]; then
  echo "format: clang-format is missing (scripts/deps.sh installs it)" >&2
  exit 2
fi
[ -x web/node_modules/.bin/prettier ] || web/tools/install.sh

# Tracked files and new ones not ignored by git, so that build output is never touched.
mapfile -t cxx < <(git ls-files --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.hpp' 'src/*.h' 'tests/*.cpp' 'tests/*.hpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.hpp' 'bench/*.h' |
  sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
jobs=$(nproc)

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${cxx[@]}" | xargs -0 -r -n 32 -P "$jobs" "$clang_format" -i --style=file
  (cd web && npx prettier --write --log-level warn src)
  exit 0
fi

differ=$(mktemp)
trap 'rm -f "$differ"' EXIT
# One formatter process for 32 files, which names each place that differs ("FILE:LINE:COL: error: code
# should be clang-formatted"): starting the formatter costs more than laying out one file.
cxx_status=0
printf '%s\0' "${cxx[@]}" | xargs -0 -r -n 32 -P "$jobs" "$clang_format" --style=file --dry-run -Werror \
  >/dev/null 2>"$differ.cxx" || cxx_status=$?
sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$differ.cxx" | sort -u >>"$differ"
if [ "$cxx_status" -ne 0 ] && [ ! -s "$differ" ]; then
  cat "$differ.cxx" >&2
  exit 2
fi
rm -f "$differ.cxx"
# Prettier exits 1 when files differ and 2 when it cannot read one.
status=0
(cd web && npx prettier --list-different src) >"$differ.web" || status=$?
sed 's|^|web/|' "$differ.web" >>"$differ"
rm -f "$differ.web"
if [ "$status" -gt 1 ]; then exit "$status"; fi

if [ -s "$differ" ]; then
  sort "$differ"
  echo "format: $(wc -l <"$differ") files differ from the layout; scripts/format.sh rewrites them" >&2
  exit 1
fi
echo "format: every file is laid out"
