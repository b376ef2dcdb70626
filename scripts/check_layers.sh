#!/usr/bin/env bash
# Checks that the code in src/ calls downward only: every `#include "folder/..."` must name the file's
# own folder or one that the table below lets it reach, and every `tovrel_module(... DEPS ...)` of a
# folder's CMakeLists.txt must link only folders the table allows.
#
#   scripts/check_layers.sh [SOURCE_FOLDER]     (default: src/ of this repository)
#
# Prints one line per offending include (file:line) or link and exits 1 when there is any.
#
# The layers, top to bottom:
#   app → commands → features and state → router → back ends → transfer coordinator → vfs → platform/core
# A back end never includes the router; a feature never includes a back end (it asks the router).
set -euo pipefail

src=${1:-"$(dirname "$0")/../src"}

# What each folder may include besides itself. A folder that is missing here is an error: adding a
# folder means adding its row.
declare -A allowed=(
  [core]=""
  [platform]="core"
  [vfs]="platform core"
  [transfer]="vfs platform core"
  # Back ends.
  [remote]="transfer vfs platform core"
  [local]="transfer vfs platform core"
  [archive]="transfer vfs platform core"
  [ssh]="remote transfer vfs platform core"
  [ftp]="remote transfer vfs platform core"
  [webdav]="remote transfer vfs platform core"
  [s3]="remote transfer vfs platform core"
  [gdrive]="remote transfer vfs platform core"
  [router]="local archive ssh ftp webdav s3 gdrive remote transfer vfs platform core"
  # Below the state: planning that needs only the file system records.
  [batch]="vfs platform core"
  [operations]="router batch transfer vfs platform core"
  [state]="operations router batch transfer vfs platform core"
  # Features.
  [config]="state operations router batch transfer vfs platform core"
  [desktop]="platform core"
  [navigation]="config state operations router batch transfer vfs platform core"
  [jumps]="config state operations router batch transfer vfs platform core"
  [tags]="config state operations router batch transfer vfs platform core"
  [files]="preview navigation config state operations router archive batch transfer vfs platform core"
  [search]="config state operations router batch transfer vfs platform core"
  [analysis]="files navigation config state operations router batch transfer vfs platform core"
  [preview]="config state operations router batch transfer vfs platform core"
  [terminal]="config state operations router batch transfer vfs platform core"
  [commands]="tags files navigation jumps config desktop search analysis preview terminal state operations router batch transfer vfs platform core"
  # The top: start-up builds the back ends and hands them to the router.
  [app]="tags commands files navigation jumps config desktop search analysis preview terminal state operations router local archive ssh ftp webdav s3 gdrive remote batch transfer vfs platform core"
)

# Includes and links that break the order today, each to be moved: "file|folder" pairs (a CMakeLists.txt
# with the folder it links). Remove a row once its code is moved; a row that no longer matches anything
# is noted so that none stays behind.
exceptions=()
declare -A used=()

problems=0
report() {
  echo "$1" >&2
  problems=$((problems + 1))
}

may_include() {  # folder target
  [[ $1 == "$2" ]] && return 0
  local dep
  for dep in ${allowed[$1]}; do [[ $dep == "$2" ]] && return 0; done
  return 1
}

excepted() {  # file target
  local e
  for e in "${exceptions[@]}"; do
    if [[ $e == "$1|$2" ]]; then
      used[$e]=1
      return 0
    fi
  done
  return 1
}

cd "$src"
declare -A folders=()
for dir in */; do folders[${dir%/}]=1; done
for folder in "${!folders[@]}"; do
  [[ -v "allowed[$folder]" ]] || report "src/$folder: no row in the layer table of scripts/check_layers.sh"
done

while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  [[ $text =~ \"([^/\"]+)/ ]] || continue
  target=${BASH_REMATCH[1]}
  folder=${file%%/*}
  [[ -v "folders[$target]" ]] || continue  # not one of ours
  [[ -v "allowed[$folder]" ]] || continue  # reported above
  may_include "$folder" "$target" && continue
  excepted "$file" "$target" && continue
  report "src/$file:$line: $folder may not include $target: ${text#"${text%%[![:space:]]*}"}"
done < <(grep -rnE --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.inc' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' . | sed 's|^\./||')

# The libraries link only what the table allows.
for cmake in */CMakeLists.txt; do
  folder=${cmake%%/*}
  [[ -v "allowed[$folder]" ]] || continue
  deps=$(tr '\n' ' ' <"$cmake" | grep -oE 'tovrel_module\([^)]*\)' | grep -oE 'DEPS[^)]*' | sed 's/^DEPS//') || true
  for dep in $deps; do
    [[ $dep == tovrel_* ]] || continue
    target=${dep#tovrel_}
    may_include "$folder" "$target" || excepted "$cmake" "$target" || report "src/$cmake: $folder may not link $dep"
  done
done

for e in "${exceptions[@]}"; do
  file=${e%|*}
  [[ -e $file && ! -v "used[$e]" ]] && echo "note: src/$file no longer reaches ${e#*|}; remove its exception" >&2
done

if ((problems > 0)); then
  echo "layer check: $problems include(s) or link(s) against the layer order" >&2
  exit 1
fi
echo "layer check: every include goes downward"
