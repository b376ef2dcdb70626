#!/usr/bin/env bash
# Checks that only the work-entry module (src/platform/leftovers.*) writes the start of a work name,
# ".tovrel-": every other maker of a work entry asks that module for the name, so that each work entry
# is made, recorded and removed one way.
#
#   scripts/check_work_names.sh [SOURCE_FOLDER]     (default: src/ of this repository)
#
# Prints one line per offending line (file:line) and exits 1 when there is any. Comments are not code.
set -euo pipefail

src=${1:-"$(dirname "$0")/../src"}

# Lines that still write the name themselves, each to be moved into the module: "file" paths under
# the source folder. A row that no longer matches anything is an error, so that none stays behind.
exceptions=()

found=$(cd "$src" && grep -rn --include='*.cpp' --include='*.hpp' -e '\.tovrel-' . |
  grep -v -E '^\./platform/leftovers\.(cpp|hpp):' |
  grep -v -E '^[^:]+:[0-9]+:[[:space:]]*//' || true)

problems=0
declare -A used=()
while IFS= read -r line; do
  [[ -z $line ]] && continue
  file=${line#./}
  file=${file%%:*}
  skip=0
  for e in "${exceptions[@]}"; do
    if [[ $file == "$e" ]]; then
      used[$e]=1
      skip=1
    fi
  done
  ((skip)) && continue
  echo "work name written outside src/platform/leftovers: ${line#./}" >&2
  problems=$((problems + 1))
done <<<"$found"
for e in "${exceptions[@]}"; do
  if [[ -z ${used[$e]:-} ]]; then
    echo "scripts/check_work_names.sh: exception no longer needed: $e" >&2
    problems=$((problems + 1))
  fi
done
exit $((problems > 0))
