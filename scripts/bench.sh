#!/usr/bin/env bash
# scripts/bench.sh [--smoke] [NAME...]: builds in Release and runs the named benchmarks (all when none),
# each printing "NAME: ours X ms, PEER Y ms, ratio R" (ours / peer; below 1 means we are faster); the
# whole-process lines add the peak resident size of each side ("max RSS").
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
all=(sort listing copy-big copy-tree change-dir-100k change-dir-1m refresh-all new-tab-100k reorder-tab trash-undo transfer-big transfer-tree move-cross search-name search-content)
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")

log=$(mktemp)
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" --target tovrel_bench tovrel_bench_reorder_tab tovrel_bench_trash_undo tovrel_bench_transfer invoke; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: the release build failed" >&2
  exit 1
fi
rm -f "$log"
bench=build/release/bench/tovrel_bench
invoke=build/release/tests/tools/invoke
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

# Ours and the peer in turns, three times each, every run after PREP (untimed): PREP OURS PEER, where
# OURS prints its own time in milliseconds. Prints the best of each: "OURS_MS PEER_MS".
alternate() {
  local best_o="" best_p=""
  for _ in 1 2 3; do
    local o t0 t1 p
    bash -c "$1" >/dev/null
    o=$(bash -c "$2")
    if [ -z "$best_o" ] || awk -v a="$o" -v b="$best_o" 'BEGIN { exit !(a < b) }'; then best_o=$o; fi
    bash -c "$1" >/dev/null
    t0=$(date +%s%N)
    bash -c "$3" >/dev/null
    t1=$(date +%s%N)
    p=$(awk -v us="$(( (t1 - t0) / 1000 ))" 'BEGIN { printf "%.1f", us / 1000 }')
    if [ -z "$best_p" ] || awk -v a="$p" -v b="$best_p" 'BEGIN { exit !(a < b) }'; then best_p=$p; fi
  done
  echo "$best_o $best_p"
}

# A tree of N small files (0 to 3 KiB) in 200 folders: DIR N.
small_tree() {
  python3 -c "
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    sub = f'{d}/dir{i % 200}'
    os.makedirs(sub, exist_ok=True)
    with open(f'{sub}/file{i}.txt', 'wb') as f:
        f.write(os.urandom(i % 3072))
" "$1" "$2"
}

report() {  # NAME OURS PEER_NAME PEER
  awk -v n="$1" -v o="$2" -v pn="$3" -v p="$4" \
    'BEGIN { r = (p > 0) ? o / p : 0; printf "%s: ours %.1f ms, %s %.1f ms, ratio %.2f\n", n, o, pn, p, r }'
}

find_format='%f %y %s %T@ %m\n'

# A script for the headless runner: each argument is a command name, then optionally a space and its
# arguments as JSON. FILE NAME [ARGS]...
script() {
  local file=$1
  shift
  python3 -c '
import json, sys
items = []
for a in sys.argv[2:]:
    name, _, args = a.partition(" ")
    items.append({"command": name, "args": json.loads(args) if args else {}})
json.dump(items, open(sys.argv[1], "w"))
' "$file" "$@"
}

# PAIRS runs of ours and the peer, alternating, each a whole process. Ours is timed as a whole
# ("whole") or by the runner's own time of one command (its --timings line for that name). Fills
# ours_ms, ours_kb, peer_ms and peer_kb, one value a run. PAIRS WHAT OURS PEER
pairs_of() {
  local pairs=$1 what=$2 ours=$3 peer=$4
  ours_ms=(); ours_kb=(); peer_ms=(); peer_kb=()
  # Once untimed: the runner must end well and every command of the script succeed.
  if ! bash -c "$ours" >"$work/out" 2>"$work/err" || grep -q '"ok":false' "$work/out"; then
    { cat "$work/err"; grep '"ok":false' "$work/out" | cut -c 1-500; } >&2
    echo "bench: the script failed: $ours" >&2
    exit 1
  fi
  rm -f "$work/out"
  for ((i = 0; i < pairs; i++)); do
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/rss" bash -c "$ours" >/dev/null 2>"$work/err"
    t1=$(date +%s%N)
    if [ "$what" = whole ]; then
      ours_ms+=("$(( (t1 - t0) / 1000 ))")
    else
      local us
      us=$(awk -v w="$what" '$1 == "timing" && $2 == w { print int($3 * 1000000) }' "$work/err" | tail -n 1)
      if [ -z "$us" ]; then cat "$work/err" >&2; echo "bench: no time for $what" >&2; exit 1; fi
      ours_ms+=("$us")
    fi
    ours_kb+=("$(tail -n 1 "$work/rss")")
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/rss" bash -c "$peer" >/dev/null
    t1=$(date +%s%N)
    peer_ms+=("$(( (t1 - t0) / 1000 ))")
    peer_kb+=("$(tail -n 1 "$work/rss")")
  done
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# "NAME: ours X ms (max RSS M MiB), PEER Y ms (max RSS M MiB), ratio R" from the medians of pairs_of.
report_pairs() {  # NAME PEER_NAME
  awk -v n="$1" -v pn="$2" -v o="$(median "${ours_ms[@]}")" -v p="$(median "${peer_ms[@]}")" \
    -v ok="$(median "${ours_kb[@]}")" -v pk="$(median "${peer_kb[@]}")" -v k="${#ours_ms[@]}" \
    'BEGIN { r = (p > 0) ? o / p : 0
             printf "%s: ours %.1f ms (max RSS %.0f MiB), %s %.1f ms (max RSS %.0f MiB), ratio %.2f, median of %d pairs\n",
                    n, o / 1000, ok / 1024, pn, p / 1000, pk / 1024, r, k }'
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
    change-dir-100k|change-dir-1m)
      # One folder (one entry in a hundred a folder) opened in a tab as the window does it: init_state,
      # then change_dir with an onUpdate channel, in a whole process of the headless runner; the peer is
      # `find -printf` of the folder as a whole process.
      if [ "$name" = change-dir-1m ]; then
        n=$([ $smoke -eq 1 ] && echo 2000 || echo 1000000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 3)
      else
        n=$([ $smoke -eq 1 ] && echo 1000 || echo 100000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 5)
      fi
      flat_folder "$work/$name" "$n"
      script "$work/$name.json" init_state \
        "change_dir {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"newPath\":\"local://$work/$name\",\"onUpdate\":\"\$channel\"}"
      pairs_of "$pairs" whole "$invoke $work/$name.json" \
        "find '$work/$name' -maxdepth 1 -printf '$find_format'"
      report_pairs "$name ($n entries)" find
      rm -rf "${work:?}/$name"
      ;;
    refresh-all)
      # Four tabs of 100,000 entries (two per pane), then refresh_all: the command's own time inside a
      # whole process of the headless runner, against `find -printf` of the same four folders.
      n=$([ $smoke -eq 1 ] && echo 500 || echo 100000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 5)
      for k in 1 2 3 4; do flat_folder "$work/refresh-$k" "$n"; done
      script "$work/refresh.json" init_state \
        "change_dir {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"newPath\":\"local://$work/refresh-1\",\"onUpdate\":\"\$channel\"}" \
        "change_dir {\"paneId\":\"right\",\"tabId\":\"tab-2\",\"newPath\":\"local://$work/refresh-2\",\"onUpdate\":\"\$channel\"}" \
        "new_tab {\"paneId\":\"left\",\"path\":\"local://$work/refresh-3\"}" \
        "new_tab {\"paneId\":\"right\",\"path\":\"local://$work/refresh-4\"}" \
        refresh_all
      pairs_of "$pairs" refresh_all "$invoke --timings $work/refresh.json" \
        "find $work/refresh-1 $work/refresh-2 $work/refresh-3 $work/refresh-4 -maxdepth 1 -printf '$find_format'"
      report_pairs "refresh-all (4 x $n entries)" find
      rm -rf "${work:?}"/refresh-*
      ;;
    search-name|search-content)
      # A tree of 150,000 small text files in 1,500 folders (one in a hundred holds "needle"), searched
      # below a tab's folder with hidden entries and nothing ignored: search_stream's own time inside a
      # whole process of the headless runner, against `fdfind -uu` of the same name pattern or
      # `rg -uu -l` of the same literal as whole processes.
      n=$([ $smoke -eq 1 ] && echo 1500 || echo 150000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 5)
      if [ ! -d "$work/search" ]; then
        python3 -c "
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    sub = f'{d}/dir{i % 150}/sub{i % 10}'
    os.makedirs(sub, exist_ok=True)
    with open(f'{sub}/file{i}.txt', 'w') as f:
        f.write('some words on a line\\n' * (i % 7) + ('a needle here\\n' if i % 100 == 0 else ''))
" "$work/search" "$n"
      fi
      if [ "$name" = search-name ]; then
        query='{"text":"file149","hidden":true,"ignore":[],"limit":10000}'
        peer="fdfind -uu -F file149 '$work/search'"; peer_name="fdfind -uu"
      else
        query='{"content":"needle","case_sensitive":true,"hidden":true,"ignore":[],"limit":10000}'
        peer="rg -uu -l -F needle '$work/search'"; peer_name="rg -uu -l"
      fi
      script "$work/$name.json" init_state \
        "change_dir {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"newPath\":\"local://$work/search\",\"onUpdate\":\"\$channel\"}" \
        "search_stream {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"opId\":\"bench\",\"query\":$query}"
      pairs_of "$pairs" search_stream "$invoke --timings $work/$name.json" "$peer"
      report_pairs "$name ($n files)" "$peer_name"
      ;;
    new-tab-100k)
      # A second tab opened on a folder of 100,000 entries: new_tab's own time inside a whole process of
      # the headless runner, against `find -printf` of the folder.
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 100000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 5)
      flat_folder "$work/new-tab" "$n"
      script "$work/new-tab.json" init_state "new_tab {\"paneId\":\"left\",\"path\":\"local://$work/new-tab\"}"
      pairs_of "$pairs" new_tab "$invoke --timings $work/new-tab.json" \
        "find '$work/new-tab' -maxdepth 1 -printf '$find_format'"
      report_pairs "new-tab-100k ($n entries)" find
      rm -rf "${work:?}/new-tab"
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
    transfer-big)
      # One 1 GiB file copied by a whole transfer job (transfer_items) within one file system, against
      # `cp -a`; both start from a removed destination after a sync.
      mib=$([ $smoke -eq 1 ] && echo 1 || echo 1024)
      mkdir -p "$work/big-src" "$work/big-dest"
      dd if=/dev/urandom of="$work/big-src/big" bs=1M count="$mib" status=none
      read -r ours peer < <(alternate "rm -rf '$work/big-dest/big'; sync" \
        "build/release/bench/tovrel_bench_transfer copy '$work/big-src/big' '$work/big-dest'" \
        "cp -a '$work/big-src/big' '$work/big-dest/big'")
      rm -rf "$work/big-src" "$work/big-dest"
      report "transfer-big ($mib MiB)" "$ours" "cp -a" "$peer"
      ;;
    transfer-tree)
      # 20,000 small files in 200 folders copied by one transfer job, against `cp -a`.
      n=$([ $smoke -eq 1 ] && echo 200 || echo 20000)
      mkdir -p "$work/tree-src" "$work/tree-dest"
      small_tree "$work/tree-src/tree" "$n"
      read -r ours peer < <(alternate "rm -rf '$work/tree-dest/tree'; sync" \
        "build/release/bench/tovrel_bench_transfer copy '$work/tree-src/tree' '$work/tree-dest'" \
        "cp -a '$work/tree-src/tree' '$work/tree-dest/tree'")
      rm -rf "$work/tree-src" "$work/tree-dest"
      report "transfer-tree ($n files)" "$ours" "cp -a" "$peer"
      ;;
    move-cross)
      # The same tree moved by one transfer job to another device (a memory file system in /dev/shm),
      # against `mv`; each run starts from a fresh copy of the tree.
      n=$([ $smoke -eq 1 ] && echo 200 || echo 20000)
      other=$(mktemp -d /dev/shm/tovrel-bench-XXXXXX)
      mkdir -p "$work/move-src"
      small_tree "$work/master" "$n"
      read -r ours peer < <(alternate "rm -rf '$other/tree' '$work/move-src/tree'; cp -a '$work/master' '$work/move-src/tree'; sync" \
        "build/release/bench/tovrel_bench_transfer cut '$work/move-src/tree' '$other'" \
        "mv '$work/move-src/tree' '$other/tree'")
      rm -rf "$other" "$work/master" "$work/move-src"
      report "move-cross ($n files)" "$ours" "mv" "$peer"
      ;;
    *) echo "bench: unknown benchmark $name (known: ${all[*]})" >&2; exit 2 ;;
  esac
done
