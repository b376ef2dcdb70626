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
export clang_format
printf '%s\0' "${cxx[@]}" | xargs -0 -r -n 1 -P "$jobs" sh -c \
  '"$clang_format" --style=file "$1" | cmp -s - "$1" || echo "$1"' sh >>"$differ"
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
