#!/usr/bin/env bash
# scripts/bench.sh [--smoke] [NAME...]: builds in Release and runs the named benchmarks (all when none),
# each printing "NAME: ours X ms, PEER Y ms, ratio R" (ours / peer; below 1 means we are faster).
# --smoke runs them on tiny data, only to prove they still work.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
names=()
for a in "$@"; do
  case "$a" in
    --smoke) smoke=1 ;;
    -h|--help) sed -n '2,4p' "$0"; exit 0 ;;
    *) names+=("$a") ;;
  esac
done
all=(sort listing copy-big copy-tree change-dir reorder-tab trash-undo)
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")

log=$(mktemp)
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" --target tovrel_bench tovrel_bench_change_dir tovrel_bench_reorder_tab tovrel_bench_trash_undo; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: the release build failed" >&2
  exit 1
fi
rm -f "$log"
bench=build/release/bench/tovrel_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best of three wall-clock runs of a shell command, in milliseconds.
peer_ms() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1 ms
    t0=$(date +%s%N)
    bash -c "$1" >/dev/null
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}

# The same for a command that must start afresh each time: PREP runs (untimed) before every run.
peer_ms_fresh() {  # PREP CMD
  local best=""
  for _ in 1 2 3; do
    local t0 t1 ms
    bash -c "$1" >/dev/null
    t0=$(date +%s%N)
    bash -c "$2" >/dev/null
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}

report() {  # NAME OURS PEER_NAME PEER
  awk -v n="$1" -v o="$2" -v pn="$3" -v p="$4" \
    'BEGIN { r = (p > 0) ? o / p : 0; printf "%s: ours %.1f ms, %s %.1f ms, ratio %.2f\n", n, o, pn, p, r }'
}

# One folder of N entries, one in a hundred a folder: DIR N.
flat_folder() {
  python3 -c "
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
os.mkdir(d)
for i in range(n):
    if i % 100 == 0:
        os.mkdir(f'{d}/d{i}')
    else:
        open(f'{d}/f{i}', 'w').close()
" "$1" "$2"
}

for name in "${names[@]}"; do
  case "$name" in
    sort)
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 200000)
      python3 -c "
import random
random.seed(7)
parts = ['Report', 'photo', 'Äpfel', 'zebra', 'ÉTÉ', 'notes', 'IMG', 'data']
for i in range($n):
    print(f'{random.choice(parts)}_{random.randrange(1 << 30)}.txt')
" > "$work/names.txt"
      ours=$("$bench" sort "$work/names.txt")
      peer=$(peer_ms "LC_ALL=C.UTF-8 sort -f '$work/names.txt'")
      report sort "$ours" "sort -f" "$peer"
      ;;
    listing)
      # One folder of files, sub-folders (each counted), links and dangling links, hidden names.
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 100000)
      python3 -c "
import os
d = '$work/listing'
os.mkdir(d)
os.chdir(d)
for i in range($n):
    k = i % 100
    if k == 0:
        os.mkdir(f'dir{i}')
        for j in range((i // 100) % 4):
            open(f'dir{i}/f{j}', 'w').close()
    elif k == 1:
        os.symlink(f'f{i + 1}', f'link{i}')
    elif k == 2:
        os.symlink('missing', f'dangling{i}')
    else:
        name = f'.hidden{i}' if k == 3 else f'f{i}'
        with open(name, 'w') as f:
            f.truncate(i % 5000)
"
      ours=$("$bench" listing "$work/listing")
      peer=$(peer_ms "find '$work/listing' -maxdepth 1 -printf '%f %y %s %T@ %m\n'")
      report listing "$ours" "find" "$peer"
      ;;
    copy-big)
      # One big file (1 GiB), copied within one file system; the peer is `cp -a`.
      mib=$([ $smoke -eq 1 ] && echo 1 || echo 1024)
      dd if=/dev/urandom of="$work/big" bs=1M count="$mib" status=none
      ours=$("$bench" copy-big "$work/big")
      peer=$(peer_ms_fresh "rm -rf '$work/big.peer'; sync" "cp -a '$work/big' '$work/big.peer'")
      rm -f "$work/big" "$work/big.peer"
      report copy-big "$ours" "cp -a" "$peer"
      ;;
    copy-tree)
      # 20,000 small files (0 to 4 KiB) in 100 folders; the peer is `cp -a`.
      n=$([ $smoke -eq 1 ] && echo 100 || echo 20000)
      python3 -c "
import os
d = '$work/tree'
for i in range($n):
    sub = f'{d}/dir{i % 100}'
    os.makedirs(sub, exist_ok=True)
    with open(f'{sub}/file{i}.txt', 'wb') as f:
        f.write(os.urandom(i % 4097))
"
      ours=$("$bench" copy-tree "$work/tree")
      peer=$(peer_ms_fresh "rm -rf '$work/tree.peer'; sync" "cp -a '$work/tree' '$work/tree.peer'")
      rm -rf "$work/tree" "$work/tree.peer"
      report copy-tree "$ours" "cp -a" "$peer"
      ;;
    change-dir)
      # One folder of 100,000 entries (one in a hundred a folder) opened in a tab through the command
      # dispatcher: the time to the first listing update and to the answer, against `find -printf`.
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 100000)
      flat_folder "$work/change-dir" "$n"
      read -r first answer < <(build/release/bench/tovrel_bench_change_dir "$work/change-dir")
      peer=$(peer_ms "find '$work/change-dir' -maxdepth 1 -printf '%f %y %s %T@ %m\n'")
      report "change-dir (first batch)" "$first" "find" "$peer"
      report "change-dir (answer)" "$answer" "find" "$peer"
      ;;
    reorder-tab)
      # Ten tabs of one folder of 100,000 entries in one pane; reorder_tab answers the whole pane. The
      # peer is `find -printf` listing that folder once.
      n=$([ $smoke -eq 1 ] && echo 100 || echo 100000)
      flat_folder "$work/reorder-tab" "$n"
      read -r ours bytes < <(build/release/bench/tovrel_bench_reorder_tab "$work/reorder-tab")
      peer=$(peer_ms "find '$work/reorder-tab' -maxdepth 1 -printf '%f %y %s %T@ %m\n'")
      report "reorder-tab ($bytes bytes)" "$ours" "find" "$peer"
      ;;
    trash-undo)
      # One folder of 20,000 entries (one in a hundred a folder) moved to the trash through the command
      # dispatcher, then taken back with undo: the undo's time against the trashing's.
      n=$([ $smoke -eq 1 ] && echo 100 || echo 20000)
      flat_folder "$work/trash-undo" "$n"
      read -r trashed undone < <(build/release/bench/tovrel_bench_trash_undo "$work/trash-undo")
      report "trash-undo ($n entries)" "$undone" "trash" "$trashed"
      ;;
    *) echo "bench: unknown benchmark $name (known: ${all[*]})" >&2; exit 2 ;;
  esac
done
