#!/usr/bin/env bash
# scripts/bench.sh [--smoke] [--build DIR] [--out DIR] [--cores N] [NAME...]: builds in Release and runs the
# named benchmarks (all when none), each printing "NAME: ours X ms, PEER Y ms, ratio R, median of N pairs"
# (ours / peer; below 1 means we are faster). Every line runs ours and the peer in turns (five pairs at
# least) and gives the median of each side; ours is a whole process like the peer, or one command's own time
# inside a whole process (those lines add the whole process's time and, where measured, the peak resident
# size of each side, "max RSS"). window-frames prints the window's own frame times, memory and asset error
# answers (the real window under Xvfb; needs root, as the window test does); ftp-* start a loopback vsftpd
# (root, as its tests do).
# --smoke runs them on tiny data from the debug build, one pair each, only to prove they still work.
# --build DIR takes the programs from a build folder made already (nothing is built); --out DIR is where
# figures in full go (window-frames' files; the build folder when not given).
# --cores N runs every line a second time with everything it starts (ours and the peer alike) pinned to N
# of the processors (taskset), printed as "NAME on N cores: ..." after the line on all of them.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."

smoke=0
names=()
built=""
out=""
cores=""
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --build|--out|--cores)
      [ $# -ge 2 ] || { echo "bench: $1 needs a value" >&2; exit 2; }
      value=$2
      [[ $1 == --cores || $value == /* ]] || value=$here/$value
      case "$1" in --build) built=$value ;; --out) out=$value ;; --cores) cores=$value ;; esac
      shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) names+=("$1") ;;
  esac
  shift
done
# The processors this script may use, and the first N of them for --cores N.
all_cpus=$(taskset -pc $$ | awk '{ print $NF }')
if [ -n "$cores" ]; then
  pinned=$(python3 -c '
import os, sys
n = int(sys.argv[1])
cpus = sorted(os.sched_getaffinity(0))
if n < 1 or n > len(cpus):
    sys.exit(f"bench: --cores takes 1 to {len(cpus)}")
print(",".join(map(str, cpus[:n])))
' "$cores")
fi
all=(start-up sort listing copy-big copy-big-loaded copy-tree change-dir-100k change-dir-1m memory-peak-1m refresh-all new-tab-100k memory-1m reorder-tab tab-commands trash-undo transfer-big transfer-tree move-cross usage usage-narrow duplicates archive-list extract sftp-download sftp-upload sftp-tree-download sftp-tree-upload sftp-tree-delete ftp-download ftp-upload terminal-cat thumbnails search-name search-content search-name-narrow search-content-narrow window-frames)
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")

# Figures come from the release build; the smoke run only proves that the benchmarks work and takes the
# debug build that the tests use (built already when scripts/test.sh calls it).
preset=$([ $smoke -eq 1 ] && echo debug || echo release)
dir=${built:-build/$preset}
targets=(tovrel_bench tovrel_bench_reorder_tab tovrel_bench_trash_undo tovrel_bench_transfer tovrel_bench_archive tovrel_bench_sftp tovrel_bench_ftp tovrel_bench_terminal invoke)
for name in "${names[@]}"; do [ "$name" != window-frames ] || targets+=(tovrel); done
if [ -n "$built" ]; then
  for f in bench/tovrel_bench tests/tools/invoke; do
    [ -x "$dir/$f" ] || { echo "bench: $dir/$f is missing: --build takes a folder with the benchmarks built" >&2; exit 1; }
  done
else
  log=$(mktemp)
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(nproc)" --target "${targets[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench: the $preset build failed" >&2
    exit 1
  fi
  rm -f "$log"
fi
out=${out:-$dir}
mkdir -p "$out"
bench=$dir/bench/tovrel_bench
runner=$dir/tests/tools/invoke
work=$(mktemp -d)
# The runs of one line share a configuration folder, made by the line's first (untimed) run and removed
# before the next line: a timed run starts as a user's every later start does, not as a first start,
# which writes the workspace index once.
invoke="$runner --config $work/config"
# Servers and loads a line starts end with the run.
sshd_pid=""
ftpd_pid=""
load_pid=""
cleanup() {
  for pid in "$sshd_pid" "$ftpd_pid" "$load_pid"; do [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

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

# Pairs a line runs: five at least (one in the smoke run).
turns=$([ $smoke -eq 1 ] && echo 1 || echo 5)

# Ours and the peer in turns, $turns pairs, every run after PREP (untimed): PREP OURS PEER [whole].
# OURS prints its own time in milliseconds, or with "whole" is timed as a whole process as the peer is.
# Prints the median of each side: "OURS_MS PEER_MS", and where OURS timed itself, the median of its whole
# process third, so that the line also compares whole processes.
alternate() {
  local os=() ps=() ws=() o t0 t1 k
  for ((k = 0; k < turns; k++)); do
    bash -c "$1" >/dev/null
    t0=$(date +%s%N)
    o=$(bash -c "$2")
    t1=$(date +%s%N)
    if [ "${4:-}" = whole ]; then
      o=$(awk -v us="$(( (t1 - t0) / 1000 ))" 'BEGIN { printf "%.1f", us / 1000 }')
    else
      ws+=("$(awk -v us="$(( (t1 - t0) / 1000 ))" 'BEGIN { printf "%.1f", us / 1000 }')")
    fi
    os+=("$o")
    bash -c "$1" >/dev/null
    t0=$(date +%s%N)
    bash -c "$3" >/dev/null
    t1=$(date +%s%N)
    ps+=("$(awk -v us="$(( (t1 - t0) / 1000 ))" 'BEGIN { printf "%.1f", us / 1000 }')")
  done
  if [ ${#ws[@]} -gt 0 ]; then
    echo "$(median "${os[@]}") $(median "${ps[@]}") $(median "${ws[@]}")"
  else
    echo "$(median "${os[@]}") $(median "${ps[@]}")"
  fi
}

# A tree of N small files (0 to 3 KiB, or SIZE bytes each) in 200 folders (or FOLDERS): DIR N [FOLDERS [SIZE]].
# dup_tree DIR N SEED MIN MAX unique|copies: N files of MIN to MAX-1 bytes in 100 folders, drawn from a
# pool of N/10 contents; "unique" makes one file in three unique, "copies" one in three a copy.
dup_tree() {
  python3 -c "
import os, random, sys
d, n, lo, hi, copies = sys.argv[1], int(sys.argv[2]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == 'copies'
random.seed(int(sys.argv[3]))
pool = [os.urandom(random.randrange(lo, hi)) for _ in range(max(2, n // 10))]
for i in range(n):
    sub = f'{d}/dir{i % 100}'
    os.makedirs(sub, exist_ok=True)
    with open(f'{sub}/file{i}', 'wb') as f:
        f.write(random.choice(pool) if (i % 3 == 0) == copies else os.urandom(random.randrange(lo, hi)))
" "$@"
}

small_tree() {
  python3 -c "
import os, sys
d, n, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = int(sys.argv[4]) if len(sys.argv) > 4 else -1
for i in range(n):
    sub = f'{d}/dir{i % folders}'
    os.makedirs(sub, exist_ok=True)
    with open(f'{sub}/file{i}.txt', 'wb') as f:
        f.write(os.urandom(size if size >= 0 else i % 3072))
" "$1" "$2" "${3:-200}" ${4:+"$4"}
}

# A narrow tree of N small text files, ten to a folder, the folders a hundred to a parent (100,000 files
# make 10,101 folders); one file in a hundred holds "needle". DIR N
narrow_tree() {
  python3 -c "
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    leaf = i // 10
    sub = f'{d}/d{leaf // 100}/s{leaf % 100}'
    os.makedirs(sub, exist_ok=True)
    with open(f'{sub}/file{i}.txt', 'w') as f:
        f.write('some words on a line\\n' * (i % 7) + ('a needle here\\n' if i % 100 == 0 else ''))
" "$1" "$2"
}

# The paths of the search hits a runner's output reports (its "search-results" events), one a line,
# sorted, "local://" left off: FILE
hit_paths() {
  python3 -c '
import json, sys
paths = set()
for line in open(sys.argv[1], errors="surrogateescape"):
    try:
        j = json.loads(line)
    except ValueError:
        continue
    # The hits of every update: those on the search channel and those of its answer.
    stack = [j]
    while stack:
        v = stack.pop()
        if isinstance(v, str) and v[:1] == "{":
            try:
                v = json.loads(v)
            except ValueError:
                continue
        if isinstance(v, dict):
            for h in v.get("hits", []) if isinstance(v.get("hits"), list) else []:
                p = h.get("file", {}).get("path", "") if isinstance(h, dict) else ""
                if p:
                    paths.add(p[len("local://"):] if p.startswith("local://") else p)
            stack.extend(x for k, x in v.items() if k != "hits")
        elif isinstance(v, list):
            stack.extend(v)
for p in sorted(paths):
    print(p)
' "$1"
}

# Whether a search found what the peer found: runs both once more and prints "NAME: the same N paths
# as the peer" or where they differ. NAME OURS PEER
same_hits() {
  bash -c "$2" >"$work/ours.out" 2>/dev/null
  hit_paths "$work/ours.out" >"$work/ours.paths"
  bash -c "$3" 2>/dev/null | sed 's:/$::' | sort -u >"$work/peer.paths"
  if cmp -s "$work/ours.paths" "$work/peer.paths"; then
    echo "$1$tag: the same $(wc -l <"$work/peer.paths") paths as the peer"
  else
    echo "$1$tag: DIFFERENT from the peer: $(comm -23 "$work/ours.paths" "$work/peer.paths" | wc -l) only ours," \
      "$(comm -13 "$work/ours.paths" "$work/peer.paths" | wc -l) only the peer's, e.g." \
      "$(comm -3 "$work/ours.paths" "$work/peer.paths" | head -n 3 | tr '\n\t' '  ')"
  fi
}

# One search of ROOT by a headless runner against a peer command, whole processes alternating; then
# whether both found the same paths. NAME ROOT QUERY PEER PEER_NAME
search_line() {
  script "$work/search-line.json" init_state \
    "change_dir {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"newPath\":\"local://$2\",\"onUpdate\":\"\$channel\"}" \
    "search_stream {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"opId\":\"bench\",\"onUpdate\":\"\$channel\",\"query\":$3}"
  pairs_of "$pairs" search_stream "$invoke --timings $work/search-line.json" "$4"
  report_pairs "$1" "$5"
  same_hits "$1" "$invoke $work/search-line.json" "$4"
}

# folder_usage of ROOT by a headless runner against `du -sb`, whole processes alternating; then whether
# its bytes are those `du -s -B1` counts (the space in use). NAME ROOT
usage_line() {
  script "$work/usage.json" \
    "folder_usage {\"path\":\"local://$2\",\"opId\":\"usage\",\"onProgress\":\"\$channel\"}"
  pairs_of "$pairs" folder_usage "$invoke --timings $work/usage.json" "du -sb '$2'"
  report_pairs "$1" "du -sb"
  local ours peer
  ours=$($invoke "$work/usage.json" 2>/dev/null | python3 -c '
import json, sys
for line in sys.stdin:
    j = json.loads(line)
    if j.get("ok") and isinstance(j.get("answer"), dict) and "root" in j["answer"]:
        print(j["answer"]["root"]["bytes"])
')
  peer=$(du -s -B1 "$2" | cut -f 1)
  if [ "$ours" = "$peer" ]; then
    echo "$1$tag: the same $peer bytes as du -s -B1"
  else
    echo "$1$tag: DIFFERENT from du -s -B1: ours $ours bytes, du $peer"
  fi
}

# An sshd on a free loopback port for the SFTP benchmarks (once per run), with a client home whose
# .ssh/config names it "tovrel-bench", and wrappers for ssh and sftp that read that config (ssh takes its
# folder from the password database, never from HOME).
sshd_up() {
  [ -n "$sshd_pid" ] && return 0
  local s=$work/sshd h=$work/ssh-home/.ssh port
  mkdir -p "$s" "$h" "$work/ssh-bin"
  [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  ssh-keygen -q -t ed25519 -N '' -f "$s/host_key" </dev/null
  ssh-keygen -q -t ed25519 -N '' -f "$h/id_bench" </dev/null
  cp "$h/id_bench.pub" "$s/authorized_keys"
  printf '%s\n' "Port $port" "ListenAddress 127.0.0.1" "HostKey $s/host_key" "AuthorizedKeysFile $s/authorized_keys" \
    "PidFile none" "PasswordAuthentication no" "KbdInteractiveAuthentication no" "UsePAM no" "StrictModes no" \
    "PermitRootLogin yes" "Subsystem sftp internal-sftp" "LogLevel ERROR" >"$s/sshd_config"
  printf '%s\n' "Host tovrel-bench" "  HostName 127.0.0.1" "  Port $port" "  User $(id -un)" "  IdentityFile $h/id_bench" \
    "  IdentitiesOnly yes" "  UserKnownHostsFile $h/known_hosts" "  GlobalKnownHostsFile /dev/null" >"$h/config"
  for tool in ssh sftp; do
    printf '#!/bin/sh\nexec /usr/bin/%s -F %s "$@"\n' "$tool" "$h/config" >"$work/ssh-bin/$tool"
    chmod +x "$work/ssh-bin/$tool"
  done
  /usr/sbin/sshd -D -e -f "$s/sshd_config" 2>>"$s/log" &
  sshd_pid=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
    sleep 0.1
  done
  # The first connection records the host key for both sides.
  "$work/ssh-bin/ssh" -o BatchMode=yes -o StrictHostKeyChecking=accept-new -o LogLevel=ERROR tovrel-bench true
}

# A plain vsftpd on a free loopback port for the FTP benchmarks (once per run), serving $ftp_root to the
# account the FTP tests use (made here when missing, as they make it).
ftp_user=tovrelftp
ftp_password="loopback pass 1"
ftpd_up() {
  [ -n "$ftpd_pid" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then echo "bench: the FTP benchmarks start vsftpd and need root" >&2; exit 1; fi
  local f=$work/ftpd
  ftp_root=$f/root
  mkdir -p "$ftp_root" "$f/empty"
  chmod 755 "$work" "$f"
  id -u "$ftp_user" >/dev/null 2>&1 ||
    useradd -M -d / -s /bin/bash -p "$(openssl passwd -6 "$ftp_password")" "$ftp_user" 2>/dev/null || id -u "$ftp_user" >/dev/null
  chown "$ftp_user" "$ftp_root"
  ftp_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '%s\n' listen=YES listen_address=127.0.0.1 "listen_port=$ftp_port" background=NO anonymous_enable=NO \
    local_enable=YES write_enable=YES local_umask=022 "local_root=$ftp_root" "secure_chroot_dir=$f/empty" \
    seccomp_sandbox=NO isolate=NO isolate_network=NO pam_service_name=vsftpd utf8_filesystem=YES \
    xferlog_enable=NO delay_failed_login=0 hide_ids=NO use_localtime=NO pasv_enable=YES port_enable=NO >"$f/vsftpd.conf"
  /usr/sbin/vsftpd "$f/vsftpd.conf" 2>>"$f/log" &
  ftpd_pid=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $ftp_port), 1)" 2>/dev/null && break
    sleep 0.1
  done
}

report() {  # NAME OURS PEER_NAME PEER [OURS_WHOLE] (medians of `alternate`)
  awk -v n="$1$tag" -v o="$2" -v pn="$3" -v p="$4" -v w="${5:-}" -v k="$turns" \
    'BEGIN { r = (p > 0) ? o / p : 0; printf "%s: ours %.1f ms, %s %.1f ms, ratio %.2f, median of %d pairs", n, o, pn, p, r, k
             if (w != "") printf "; whole process %.1f ms, ratio %.2f", w, (p > 0) ? w / p : 0
             printf "\n" }'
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
# ours_ms, ours_kb, ours_whole (the whole process), peer_ms and peer_kb, one value a run. PAIRS WHAT OURS PEER
pairs_of() {
  local pairs=$1 what=$2 ours=$3 peer=$4
  pairs_what=$what
  ours_ms=(); ours_kb=(); ours_whole=(); peer_ms=(); peer_kb=()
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
    ours_whole+=("$(( (t1 - t0) / 1000 ))")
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

# "NAME: ours X ms (max RSS M MiB), PEER Y ms (max RSS M MiB), ratio R, median of N pairs" from the
# medians of pairs_of; a line that timed one command adds "; whole process W ms, ratio R".
report_pairs() {  # NAME PEER_NAME
  awk -v n="$1$tag" -v pn="$2" -v o="$(median "${ours_ms[@]}")" -v p="$(median "${peer_ms[@]}")" \
    -v ok="$(median "${ours_kb[@]}")" -v pk="$(median "${peer_kb[@]}")" -v k="${#ours_ms[@]}" \
    -v w="$(median "${ours_whole[@]}")" -v whole="$([ "$pairs_what" = whole ] && echo 1 || echo 0)" \
    'BEGIN { r = (p > 0) ? o / p : 0
             printf "%s: ours %.1f ms (max RSS %.0f MiB), %s %.1f ms (max RSS %.0f MiB), ratio %.2f, median of %d pairs",
                    n, o / 1000, ok / 1024, pn, p / 1000, pk / 1024, r, k
             if (!whole) printf "; whole process %.1f ms, ratio %.2f", w / 1000, (p > 0) ? w / p : 0
             printf "\n" }'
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

# Pins this script and the servers it started (all their threads) to the processors CPUS; what either
# starts later inherits it.
pin() {
  taskset -pc "$1" $$ >/dev/null
  for pid in "$sshd_pid" "$ftpd_pid"; do [ -z "$pid" ] || taskset -apc "$1" "$pid" >/dev/null; done
}

# Said after each line's name: empty on all processors, " on N cores" pinned.
tag=""

run_line() {
  local name=$1
  rm -rf "${work:?}/config"
  case "$name" in
    start-up)
      # The floor of every short command: the headless runner with an empty script (its whole start and
      # exit, nothing called) against /bin/true and a C++ "hello" (iostream, -O2), all whole processes
      # started straight from the timer: a shell between would be most of such a run. Runs of a few
      # milliseconds vary with the machine, so the line takes 51 turns of the three.
      printf '[]\n' >"$work/empty.json"
      printf '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n' >"$work/hello.cpp"
      c++ -O2 -o "$work/hello" "$work/hello.cpp"
      five=$turns
      turns=$([ $smoke -eq 1 ] && echo 1 || echo 51)
      read -r ours true_ms hello_ms < <(python3 -c '
import statistics, subprocess, sys, time
n, hello, ours = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
def run(cmd):
    t0 = time.perf_counter_ns()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter_ns() - t0) / 1e6
subprocess.run(ours, stdout=subprocess.DEVNULL, check=True)  # the first start writes the configuration
times = [[], [], []]
for _ in range(n):
    for side, cmd in zip(times, (ours, ["/bin/true"], [hello])):
        side.append(run(cmd))
print(*(f"{statistics.median(side):.2f}" for side in times))
' "$turns" "$work/hello" $invoke "$work/empty.json")
      report "start-up (empty script)" "$ours" "/bin/true" "$true_ms"
      report "start-up (empty script)" "$ours" "C++ hello" "$hello_ms"
      turns=$five
      ;;
    sort)
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 200000)
      python3 -c "
import random
random.seed(7)
parts = ['Report', 'photo', 'Äpfel', 'zebra', 'ÉTÉ', 'notes', 'IMG', 'data']
for i in range($n):
    print(f'{random.choice(parts)}_{random.randrange(1 << 30)}.txt')
" > "$work/names.txt"
      # Ours is the sort alone, of records made from the names beforehand (its whole process reads the
      # names and makes them too), against `sort -f` handed the same names as a whole process.
      read -r ours peer whole < <(alternate true "$bench sort '$work/names.txt' once" \
        "LC_ALL=C.UTF-8 sort -f '$work/names.txt'")
      report sort "$ours" "sort -f" "$peer" "$whole"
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
      read -r ours peer whole < <(alternate true "$bench listing '$work/listing' once" \
        "find '$work/listing' -maxdepth 1 -printf '$find_format'" whole)
      report listing "$ours" "find" "$peer" "$whole"
      rm -rf "${work:?}/listing"
      ;;
    copy-big)
      # One big file (1 GiB), copied within one file system; the peer is `cp -a`.
      mib=$([ $smoke -eq 1 ] && echo 1 || echo 1024)
      dd if=/dev/urandom of="$work/big" bs=1M count="$mib" status=none
      read -r ours peer whole < <(alternate "rm -rf '$work/big.copy' '$work/big.peer'; sync" \
        "$bench copy-big '$work/big' once" "cp -a '$work/big' '$work/big.peer'" whole)
      rm -f "$work/big" "$work/big.copy" "$work/big.peer"
      report copy-big "$ours" "cp -a" "$peer" "$whole"
      ;;
    copy-big-loaded)
      # copy-big beside a CPU load: one stress-ng worker for each processor this script may use runs
      # through every run of both sides, as other work on a busy machine would.
      mib=$([ $smoke -eq 1 ] && echo 1 || echo 1024)
      workers=$(nproc)
      dd if=/dev/urandom of="$work/big" bs=1M count="$mib" status=none
      # Single runs of either side vary several times over with the disk's write-back of other work
      # on the machine: nine pairs give a steadier median than five.
      five=$turns
      turns=$([ $smoke -eq 1 ] && echo 1 || echo 9)
      stress-ng --cpu "$workers" --quiet &
      load_pid=$!
      read -r ours peer whole < <(alternate "rm -rf '$work/big.copy' '$work/big.peer'; sync" \
        "$bench copy-big '$work/big' once" "cp -a '$work/big' '$work/big.peer'" whole)
      kill "$load_pid"
      wait "$load_pid" 2>/dev/null || true
      load_pid=""
      rm -f "$work/big" "$work/big.copy" "$work/big.peer"
      report "copy-big-loaded ($mib MiB, $workers CPU workers)" "$ours" "cp -a" "$peer" "$whole"
      turns=$five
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
      read -r ours peer whole < <(alternate "rm -rf '$work/tree.copy' '$work/tree.peer'; sync" \
        "$bench copy-tree '$work/tree' once" "cp -a '$work/tree' '$work/tree.peer'" whole)
      rm -rf "$work/tree" "$work/tree.copy" "$work/tree.peer"
      report copy-tree "$ours" "cp -a" "$peer" "$whole"
      ;;
    change-dir-100k|change-dir-1m)
      # One folder (one entry in a hundred a folder) opened in a tab as the window does it: init_state,
      # then change_dir with an onUpdate channel, in a whole process of the headless runner; the peer is
      # `find -printf` of the folder as a whole process.
      if [ "$name" = change-dir-1m ]; then
        n=$([ $smoke -eq 1 ] && echo 2000 || echo 1000000); pairs=$turns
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
    memory-peak-1m)
      # The peak resident size of a whole process of the headless runner opening one folder of
      # 1,000,000 entries in its tab (init_state, then change_dir with an onUpdate channel), against that
      # of `find -printf` listing the folder.
      n=$([ $smoke -eq 1 ] && echo 2000 || echo 1000000)
      flat_folder "$work/peak" "$n"
      script "$work/peak.json" init_state \
        "change_dir {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"newPath\":\"local://$work/peak\",\"onUpdate\":\"\$channel\"}"
      pairs_of "$turns" whole "$invoke $work/peak.json" "find '$work/peak' -maxdepth 1 -printf '$find_format'"
      awk -v n="$n" -v o="$(median "${ours_kb[@]}")" -v p="$(median "${peer_kb[@]}")" -v k="${#ours_kb[@]}" -v t="$tag" \
        'BEGIN { printf "memory-peak-1m (%d entries)%s: ours %.0f MiB, find %.0f MiB, ratio %.2f, median of %d pairs\n",
                        n, t, o / 1024, p / 1024, (p > 0) ? o / p : 0, k }'
      rm -rf "${work:?}/peak" "$work/peak.json"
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
    sub = f'{d}/dir{i % 150}/sub{i // 150 % 10}'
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
        "search_stream {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"opId\":\"bench\",\"onUpdate\":\"\$channel\",\"query\":$query}"
      pairs_of "$pairs" search_stream "$invoke --timings $work/$name.json" "$peer"
      report_pairs "$name ($n files)" "$peer_name"
      same_hits "$name" "$invoke $work/$name.json" "$peer"
      if [ "$name" = search-content ]; then
        # A second, small corpus: 2,000 text files of 50 KB (100 MB), one in twenty holding "needle" in
        # some letter case, searched without regard to case, against `rg -uu -l -i`.
        files=$([ $smoke -eq 1 ] && echo 20 || echo 2000)
        python3 -c "
import os, random, sys
d, n = sys.argv[1], int(sys.argv[2])
random.seed(5)
words = ['alpha', 'Bravo', 'charlie', 'delta', 'Echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliett', 'kilo', 'lima']
lines = [' '.join(random.choices(words, k=8)) + '\\n' for _ in range(4096)]
for i in range(n):
    sub = f'{d}/dir{i % 20}'
    os.makedirs(sub, exist_ok=True)
    body = ''.join(random.choices(lines, k=960))
    if i % 20 == 0:
        at = random.randrange(len(body))
        body = body[:at] + random.choice(['needle', 'Needle', 'NEEDLE']) + body[at:]
    with open(f'{sub}/file{i}.txt', 'w') as f:
        f.write(body)
" "$work/corpus" "$files"
        script "$work/corpus.json" init_state \
          "change_dir {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"newPath\":\"local://$work/corpus\",\"onUpdate\":\"\$channel\"}" \
          "search_stream {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"opId\":\"bench\",\"onUpdate\":\"\$channel\",\"query\":{\"content\":\"needle\",\"case_sensitive\":false,\"hidden\":true,\"ignore\":[],\"limit\":10000}}"
        pairs_of "$turns" search_stream "$invoke --timings $work/corpus.json" "rg -uu -l -i -F needle '$work/corpus'"
        report_pairs "$name ($files files, $(du -sm "$work/corpus" | cut -f 1) MB)" "rg -uu -l -i"
        rm -rf "${work:?}/corpus"
      fi
      ;;
    search-name-narrow|search-content-narrow)
      # Narrow trees, as source trees, home folders and /usr are: 100,000 small text files ten to a
      # folder (10,101 folders), and /usr itself (read only, walked where it stands); searched as
      # search-name and search-content search, against `fdfind -uu` and `rg -uu -l` as whole processes.
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 100000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 5)
      [ -d "$work/narrow" ] || narrow_tree "$work/narrow" "$n"
      usr=/usr
      [ $smoke -eq 0 ] || usr=/usr/share/doc/bash
      if [ "$name" = search-name-narrow ]; then
        search_line "search-name-narrow ($n files in $(find "$work/narrow" -type d | wc -l) folders)" "$work/narrow" \
          '{"text":"file149","case_sensitive":true,"hidden":true,"ignore":[],"limit":10000}' \
          "fdfind -uu -F file149 '$work/narrow'" "fdfind -uu -F"
        search_line "search-name-narrow ($usr, \"conf\")" "$usr" \
          '{"text":"conf","hidden":true,"ignore":[],"limit":10000}' "fdfind -uu -i -F conf '$usr'" "fdfind -uu -i -F"
        search_line "search-name-narrow ($usr, a pattern)" "$usr" \
          '{"text":"^lib.*\\.so\\.[0-9]+$","mode":"regex","hidden":true,"ignore":[],"limit":10000}' \
          "fdfind -uu -i '^lib.*\\.so\\.[0-9]+\$' '$usr'" "fdfind -uu -i"
      else
        search_line "search-content-narrow ($n files in $(find "$work/narrow" -type d | wc -l) folders)" "$work/narrow" \
          '{"content":"needle","case_sensitive":true,"hidden":true,"ignore":[],"limit":10000}' \
          "rg -uu -l -F needle '$work/narrow'" "rg -uu -l -F"
        for root in "$usr/include" "$usr/share/doc"; do
          [ -d "$root" ] || continue
          search_line "search-content-narrow ($root, \"deprecated\")" "$root" \
            '{"content":"deprecated","case_sensitive":true,"hidden":true,"ignore":[],"limit":10000}' \
            "rg -uu -l -F deprecated '$root'" "rg -uu -l -F"
        done
      fi
      ;;
    usage-narrow)
      # folder_usage of narrow trees: 100,000 small files ten to a folder (10,101 folders) and /usr/lib
      # (read only, where it stands): folder_usage's own time inside a whole process of the headless
      # runner, against `du -sb` as a whole process.
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 100000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 5)
      [ -d "$work/narrow" ] || narrow_tree "$work/narrow" "$n"
      usage_line "usage-narrow ($n files in $(find "$work/narrow" -type d | wc -l) folders)" "$work/narrow"
      lib=$([ $smoke -eq 1 ] && echo /usr/share/doc/bash || echo /usr/lib)
      usage_line "usage-narrow ($lib)" "$lib"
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
    memory-1m)
      # The resident size of a whole process of the headless runner when the window has started, with a
      # folder of 1,000,000 entries open in its tab (change_dir with an onUpdate channel), and after that
      # tab is closed.
      n=$([ $smoke -eq 1 ] && echo 2000 || echo 1000000)
      flat_folder "$work/memory" "$n"
      python3 -c '
import json, sys
rss = {"run": "grep VmRSS /proc/$PPID/status"}
json.dump([{"command": "init_state"}, rss,
           {"command": "change_dir", "args": {"paneId": "left", "tabId": "tab-1", "newPath": "local://" + sys.argv[2],
                                              "onUpdate": "$channel"}}, rss,
           {"command": "close_tab", "args": {"paneId": "left", "tabId": "tab-1"}}, rss], open(sys.argv[1], "w"))
' "$work/memory.json" "$work/memory"
      read -r start open closed < <("$runner" "$work/memory.json" | awk '$1 == "VmRSS:" { printf "%s ", $2 } END { print "" }')
      awk -v n="$n" -v s="$start" -v o="$open" -v c="$closed" -v t="$tag" 'BEGIN {
        printf "memory-1m (%d entries)%s: start %.0f MiB, open %.0f MiB (%.0f bytes an entry), closed %.0f MiB (%.0f MiB above the start)\n",
               n, t, s / 1024, o / 1024, o * 1024 / n, c / 1024, (c - s) / 1024 }'
      rm -rf "${work:?}/memory" "$work/memory.json"
      ;;
    reorder-tab)
      # Ten tabs of one folder of 100,000 entries in one pane; reorder_tab answers the pane, each tab it
      # did not change by reference. The peer is `find -printf` listing that folder once.
      n=$([ $smoke -eq 1 ] && echo 100 || echo 100000)
      flat_folder "$work/reorder-tab" "$n"
      # Ours is the command's best of five inside its process (with the size of its answer).
      read -r ours peer whole < <(alternate true \
        "$dir/bench/tovrel_bench_reorder_tab '$work/reorder-tab' | tee '$work/reorder.out' | cut -d ' ' -f 1" \
        "find '$work/reorder-tab' -maxdepth 1 -printf '$find_format'")
      bytes=$(cut -d ' ' -f 2 "$work/reorder.out")
      report "reorder-tab ($bytes bytes)" "$ours" "find" "$peer" "$whole"
      rm -rf "${work:?}/reorder-tab" "$work/reorder.out"
      ;;
    tab-commands)
      # Ten tabs of one folder of 100,000 entries in the left pane (new_tab ten times), then, as the web
      # view calls them, a tab moved among them (reorder_tab), a tab of a small folder opened (new_tab)
      # and closed (close_tab): each a whole process of the headless runner from a fresh configuration
      # folder. The line gives each of the three commands' median time and the size of its answer as the
      # bridge sends it, then the whole process against `find -printf` listing the folder ten times.
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 100000)
      flat_folder "$work/tabs-big" "$n"
      mkdir -p "$work/tabs-small"
      touch "$work/tabs-small/a" "$work/tabs-small/b"
      # A fresh start has tab-1 on the left and tab-2 on the right: the big tabs are tab-3 to tab-12.
      args=(init_state)
      for ((i = 0; i < 10; i++)); do args+=("new_tab {\"paneId\":\"left\",\"path\":\"local://$work/tabs-big\"}"); done
      args+=("reorder_tab {\"paneId\":\"left\",\"tabId\":\"tab-3\",\"index\":10}"
        "new_tab {\"paneId\":\"left\",\"path\":\"local://$work/tabs-small\"}"
        "close_tab {\"paneId\":\"left\",\"tabId\":\"tab-13\"}")
      script "$work/tab-commands.json" "${args[@]}"
      ours="rm -rf '$work/tab-config'; $runner --config '$work/tab-config' --timings '$work/tab-commands.json'"
      # Each command's time (the last of its name in the script) over $turns runs, and its answer's size
      # (the runner's line of it less its own wrapping, {"command":…,"ok":true,"answer":…}).
      declare -A took=()
      for ((k = 0; k < turns; k++)); do
        bash -c "$ours" >"$work/tab-commands.out" 2>"$work/err"
        for c in reorder_tab new_tab close_tab; do
          took[$c]+="$(awk -v c="$c" '$1 == "timing" && $2 == c { t = $3 * 1000 } END { print t }' "$work/err") "
        done
      done
      figures=""
      for c in reorder_tab new_tab close_tab; do
        bytes=$(LC_ALL=C awk -v c="$c" 'index($0, "{\"command\":\"" c "\",\"ok\":true,\"answer\":") == 1 { b = length($0) - length(c) - 34 }
          END { print b }' "$work/tab-commands.out")
        # shellcheck disable=SC2086
        figures+="$([ -z "$figures" ] || echo "; ")$c $(awk -v t="$(median ${took[$c]})" 'BEGIN { printf "%.2f", t }') ms, $bytes bytes"
      done
      pairs_of "$turns" whole "$ours" \
        "for i in 1 2 3 4 5 6 7 8 9 10; do find '$work/tabs-big' -maxdepth 1 -printf '$find_format'; done"
      report_pairs "tab-commands (10 tabs of $n entries: $figures)" "find x10"
      rm -rf "${work:?}/tabs-big" "$work/tabs-small" "$work/tab-config" "$work/tab-commands.out"
      ;;
    trash-undo)
      # One folder of 20,000 entries (one in a hundred a folder) moved to the trash through the command
      # dispatcher, then taken back with undo: the undo's time against the trashing's.
      n=$([ $smoke -eq 1 ] && echo 100 || echo 20000)
      flat_folder "$work/trash-undo" "$n"
      # One process a pair (the undo puts the folder back for the next); both sides the same kind of step.
      trash_ms=(); undo_ms=()
      for ((k = 0; k < turns; k++)); do
        read -r trashed undone < <($dir/bench/tovrel_bench_trash_undo "$work/trash-undo")
        trash_ms+=("$trashed"); undo_ms+=("$undone")
      done
      report "trash-undo ($n entries)" "$(median "${undo_ms[@]}")" "trash" "$(median "${trash_ms[@]}")"
      rm -rf "${work:?}/trash-undo"
      ;;
    transfer-big)
      # One 1 GiB file copied by a whole transfer job (transfer_items) within one file system, against
      # `cp -a`; both start from a removed destination after a sync.
      mib=$([ $smoke -eq 1 ] && echo 1 || echo 1024)
      mkdir -p "$work/big-src" "$work/big-dest"
      dd if=/dev/urandom of="$work/big-src/big" bs=1M count="$mib" status=none
      read -r ours peer whole < <(alternate "rm -rf '$work/big-dest/big'; sync" \
        "$dir/bench/tovrel_bench_transfer copy '$work/big-src/big' '$work/big-dest'" \
        "cp -a '$work/big-src/big' '$work/big-dest/big'")
      rm -rf "$work/big-src" "$work/big-dest"
      report "transfer-big ($mib MiB)" "$ours" "cp -a" "$peer" "$whole"
      ;;
    transfer-tree)
      # 20,000 small files in 200 folders copied by one transfer job, against `cp -a`.
      n=$([ $smoke -eq 1 ] && echo 200 || echo 20000)
      mkdir -p "$work/tree-src" "$work/tree-dest"
      small_tree "$work/tree-src/tree" "$n"
      read -r ours peer whole < <(alternate "rm -rf '$work/tree-dest/tree'; sync" \
        "$dir/bench/tovrel_bench_transfer copy '$work/tree-src/tree' '$work/tree-dest'" \
        "cp -a '$work/tree-src/tree' '$work/tree-dest/tree'")
      rm -rf "$work/tree-src" "$work/tree-dest"
      report "transfer-tree ($n files)" "$ours" "cp -a" "$peer" "$whole"
      ;;
    move-cross)
      # The same tree moved by one transfer job to another device (a memory file system in /dev/shm),
      # against `mv`; each run starts from a fresh copy of the tree.
      n=$([ $smoke -eq 1 ] && echo 200 || echo 20000)
      other=$(mktemp -d /dev/shm/tovrel-bench-XXXXXX)
      mkdir -p "$work/move-src"
      small_tree "$work/master" "$n"
      read -r ours peer whole < <(alternate "rm -rf '$other/tree' '$work/move-src/tree'; cp -a '$work/master' '$work/move-src/tree'; sync" \
        "$dir/bench/tovrel_bench_transfer cut '$work/move-src/tree' '$other'" \
        "mv '$work/move-src/tree' '$other/tree'")
      rm -rf "$other" "$work/master" "$work/move-src"
      report "move-cross ($n files)" "$ours" "mv" "$peer" "$whole"
      ;;
    usage)
      # The usage tree of 200,000 files in 200 folders: folder_usage's own time inside a whole process
      # of the headless runner, against the faster of `gdu -n -p` and `du -s` on the same tree.
      n=$([ $smoke -eq 1 ] && echo 2000 || echo 200000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 5)
      small_tree "$work/usage" "$n"
      script "$work/usage.json" \
        "folder_usage {\"path\":\"local://$work/usage\",\"opId\":\"usage\",\"onProgress\":\"\$channel\"}"
      gdu_ms=$(peer_ms "gdu -n -p '$work/usage'")
      du_ms=$(peer_ms "du -s '$work/usage'")
      if awk -v a="$gdu_ms" -v b="$du_ms" 'BEGIN { exit !(a < b) }'; then
        peer_name="gdu -n -p"; peer_cmd="gdu -n -p '$work/usage'"
      else
        peer_name="du -s"; peer_cmd="du -s '$work/usage'"
      fi
      pairs_of "$pairs" folder_usage "$invoke --timings $work/usage.json" "$peer_cmd"
      report_pairs "usage ($n files)" "$peer_name"
      rm -rf "${work:?}/usage"
      ;;
    duplicates)
      # Duplicate files among 50,000 files of a few thousand contents (0 to 8 KiB) in 100 folders: the
      # folder_report of a tab on the tree, its own time inside a whole process of the headless runner,
      # against `jdupes -r -q`.
      n=$([ $smoke -eq 1 ] && echo 500 || echo 50000); pairs=$([ $smoke -eq 1 ] && echo 1 || echo 5)
      dup_tree "$work/dups" "$n" 11 1 8192 unique
      script "$work/dups.json" init_state \
        "change_dir {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"newPath\":\"local://$work/dups\",\"onUpdate\":\"\$channel\"}" \
        "folder_report {\"paneId\":\"left\",\"tabId\":\"tab-1\",\"opId\":\"report\"}"
      pairs_of "$pairs" folder_report "$invoke --timings $work/dups.json" "jdupes -r -q '$work/dups'"
      report_pairs "duplicates ($n files)" "jdupes -r -q"
      rm -rf "${work:?}/dups"
      # A second tree: 10,000 files of 1 to 64 KiB (about 300 MB), a third of them duplicates.
      n=$([ $smoke -eq 1 ] && echo 200 || echo 10000)
      dup_tree "$work/dups" "$n" 13 1024 65536 copies
      pairs_of "$pairs" folder_report "$invoke --timings $work/dups.json" "jdupes -r -q '$work/dups'"
      report_pairs "duplicates ($n files, $(du -sm "$work/dups" | cut -f 1) MB)" "jdupes -r -q"
      rm -rf "${work:?}/dups"
      ;;
    archive-list)
      # Every folder of a ZIP and of a tar.gz of 100,000 entries listed through the router (a fresh
      # process indexes the archive), against `bsdtar -tf`.
      n=$([ $smoke -eq 1 ] && echo 1000 || echo 100000)
      small_tree "$work/list-src/tree" "$n"
      (cd "$work/list-src" && zip -q -r -X ../list.zip tree && bsdtar -czf ../list.tar.gz tree)
      for a in list.zip list.tar.gz; do
        read -r ours peer whole < <(alternate "true" "$dir/bench/tovrel_bench_archive list '$work/$a'" \
          "bsdtar -tf '$work/$a'")
        report "archive-list ($a, $n entries)" "$ours" "bsdtar -tf" "$peer" "$whole"
      done
      rm -rf "$work/list-src" "$work/list.zip" "$work/list.tar.gz"
      ;;
    extract)
      # A tar.gz of mixed files (1 GiB unpacked: text, random bytes, zeros) extracted by one
      # extract_archives job, against `bsdtar -xf`; both into a fresh folder after a sync.
      mib=$([ $smoke -eq 1 ] && echo 2 || echo 1024)
      mkdir -p "$work/mixed/big" "$work/x-ours" "$work/x-peer"
      small_tree "$work/mixed/small" "$([ $smoke -eq 1 ] && echo 100 || echo 5000)"
      dd if=/dev/urandom of="$work/mixed/big/random" bs=1M count=$(( mib / 2 )) status=none
      dd if=/dev/zero of="$work/mixed/big/zeros" bs=1M count=$(( mib / 2 )) status=none
      bsdtar -czf "$work/mixed.tar.gz" -C "$work" mixed
      rm -rf "$work/mixed"
      read -r ours peer whole < <(alternate "rm -rf '$work/x-ours/mixed' '$work/x-peer/mixed'; sync" \
        "$dir/bench/tovrel_bench_archive extract '$work/mixed.tar.gz' '$work/x-ours'" \
        "bsdtar -xf '$work/mixed.tar.gz' -C '$work/x-peer'")
      rm -rf "$work/mixed.tar.gz" "$work/x-ours" "$work/x-peer"
      report "extract ($mib MiB tar.gz)" "$ours" "bsdtar -xf" "$peer" "$whole"
      ;;
    sftp-download|sftp-upload|sftp-tree-download|sftp-tree-upload)
      # One 1 GiB file, or a tree of 4,000 files of 2 KiB in 40 folders, over SSH on the loopback (a
      # server started for the run, the same key and settings for both sides): ours through the router's
      # streamed copy over the SFTP back end, against the sftp client in batch mode (-r for the tree).
      sshd_up
      if [[ $name == sftp-tree-* ]]; then
        n=$([ $smoke -eq 1 ] && echo 40 || echo 4000)
        small_tree "$work/sftp-local" "$n" 40 2048
        cp -a "$work/sftp-local" "$work/sftp-remote"
        r="-r " what="$n files of 2 KiB" peer_name="sftp -r"
      else
        mib=$([ $smoke -eq 1 ] && echo 1 || echo 1024)
        dd if=/dev/urandom of="$work/sftp-local" bs=1M count="$mib" status=none
        cp "$work/sftp-local" "$work/sftp-remote"
        r="" what="$mib MiB" peer_name=sftp
      fi
      if [[ $name == *download ]]; then
        prep="rm -rf '$work/sftp-got'; sync"
        ours_cmd="$dir/bench/tovrel_bench_sftp download 'ssh://tovrel-bench$work/sftp-remote' 'local://$work/sftp-got'"
        peer_cmd="echo 'get $r$work/sftp-remote $work/sftp-got' | $work/ssh-bin/sftp -b - tovrel-bench"
      else
        prep="rm -rf '$work/sftp-put'; sync"
        ours_cmd="$dir/bench/tovrel_bench_sftp upload 'local://$work/sftp-local' 'ssh://tovrel-bench$work/sftp-put'"
        peer_cmd="echo 'put $r$work/sftp-local $work/sftp-put' | $work/ssh-bin/sftp -b - tovrel-bench"
      fi
      read -r ours peer whole < <(HOME="$work/ssh-home" PATH="$work/ssh-bin:$PATH" alternate "$prep" "$ours_cmd" "$peer_cmd")
      rm -rf "$work/sftp-local" "$work/sftp-remote" "$work/sftp-got" "$work/sftp-put"
      report "$name ($what)" "$ours" "$peer_name" "$peer" "$whole"
      ;;
    sftp-tree-delete)
      # A tree of 4,000 files of 2 KiB in 40 folders deleted on the server over SSH on the loopback: ours
      # through the router's delete over the SFTP back end, against rm -rf run on the server through ssh.
      sshd_up
      n=$([ $smoke -eq 1 ] && echo 40 || echo 4000)
      small_tree "$work/sftp-local" "$n" 40 2048
      prep="rm -rf '$work/sftp-del'; cp -a '$work/sftp-local' '$work/sftp-del'; sync"
      ours_cmd="$dir/bench/tovrel_bench_sftp delete 'ssh://tovrel-bench$work/sftp-del'"
      peer_cmd="$work/ssh-bin/ssh tovrel-bench rm -rf '$work/sftp-del'"
      read -r ours peer whole < <(HOME="$work/ssh-home" PATH="$work/ssh-bin:$PATH" alternate "$prep" "$ours_cmd" "$peer_cmd")
      rm -rf "$work/sftp-local" "$work/sftp-del"
      report "$name ($n files of 2 KiB)" "$ours" "ssh rm -rf" "$peer" "$whole"
      ;;
    ftp-download|ftp-upload)
      # One 1 GiB file over plain FTP on the loopback (a vsftpd started for the run, the same account for
      # both sides): ours through the FTP back end's streamed reader or spooled writer, against curl.
      mib=$([ $smoke -eq 1 ] && echo 1 || echo 1024)
      ftpd_up
      dd if=/dev/urandom of="$work/ftp-local" bs=1M count="$mib" status=none
      cp "$work/ftp-local" "$ftp_root/ftp-remote"
      chown "$ftp_user" "$ftp_root/ftp-remote"
      ftp_url="ftp://127.0.0.1:$ftp_port"
      if [ "$name" = ftp-download ]; then
        prep="rm -f '$work/ftp-got'; sync"
        ours_cmd="$dir/bench/tovrel_bench_ftp download $ftp_port '$work/ftp-got' /ftp-remote"
        peer_cmd="curl -sS --user '$ftp_user:$ftp_password' -o '$work/ftp-got' $ftp_url/ftp-remote"
      else
        prep="rm -f '$ftp_root/ftp-put'; sync"
        ours_cmd="$dir/bench/tovrel_bench_ftp upload $ftp_port '$work/ftp-local' /ftp-put"
        peer_cmd="curl -sS --user '$ftp_user:$ftp_password' -T '$work/ftp-local' $ftp_url/ftp-put"
      fi
      read -r ours peer whole < <(TOVREL_BENCH_FTP_USER=$ftp_user TOVREL_BENCH_FTP_PASSWORD=$ftp_password \
        alternate "$prep" "$ours_cmd" "$peer_cmd")
      rm -f "$work/ftp-local" "$work/ftp-got" "$ftp_root/ftp-remote" "$ftp_root/ftp-put"
      report "$name ($mib MiB)" "$ours" "curl" "$peer" "$whole"
      ;;
    terminal-cat)
      # A 32 MiB text file printed with cat in a terminal, through the dispatcher with every chunk
      # acknowledged at once, against util-linux `script` running the same cat on a pseudo-terminal of
      # its own. The terminal paces its output (a chunk of up to 64 KiB per 8 ms) on purpose.
      mib=$([ $smoke -eq 1 ] && echo 1 || echo 32)
      base64 -w 100 < <(head -c $((mib * 786432)) /dev/urandom) > "$work/terminal-cat.txt"
      read -r ours peer whole < <(alternate true \
        "$dir/bench/tovrel_bench_terminal '$work/terminal-cat.txt' | tee '$work/terminal.out' | cut -d ' ' -f 1" \
        "script -q -e -c \"cat '$work/terminal-cat.txt'\" /dev/null")
      bytes=$(cut -d ' ' -f 2 "$work/terminal.out")
      rm -f "$work/terminal-cat.txt"
      report "terminal-cat ($mib MiB, $bytes bytes through the terminal)" "$ours" "script" "$peer" "$whole"
      ;;
    thumbnails)
      # JPEG photos to thumbnails through the command, cold cache, one at a time, against vipsthumbnail
      # on one thread with the same box (320 px, the command's size).
      n=$([ $smoke -eq 1 ] && echo 5 || echo 1000)
      geometry=$([ $smoke -eq 1 ] && echo 600x400 || echo 3000x2000)
      mkdir -p "$work/photos" "$work/vips"
      convert -size "$geometry" plasma:fractal -seed 3 -quality 90 "$work/photos/p0.jpg"
      for ((i = 1; i < n; i++)); do cp "$work/photos/p0.jpg" "$work/photos/p$i.jpg"; done
      args=()
      for ((i = 0; i < n; i++)); do args+=("thumbnail {\"path\": \"local://$work/photos/p$i.jpg\", \"opId\": \"t$i\"}"); done
      script "$work/thumbnails.json" "${args[@]}"
      pairs_of "$turns" whole "rm -rf '$work/thumb-config'; $runner --config '$work/thumb-config' '$work/thumbnails.json'" \
        "rm -rf '$work/vips'/*; VIPS_CONCURRENCY=1 vipsthumbnail -s 320x320 -o '$work/vips/%s.png' '$work/photos'/*.jpg"
      report_pairs "thumbnails ($n JPEGs of $geometry)" "vipsthumbnail"
      rm -rf "$work/photos" "$work/vips" "$work/thumb-config"
      ;;
    window-frames)
      # The window's frame times while its views scroll folders of 100, 1,000 and 100,000 entries and
      # while they load, and the resident memory of the window's process and the web process over 8
      # rounds of opening the big folder in a tab and closing it, 10 s idle after each, against where
      # they were before the big folder, then over 20 rounds of the big folder and home in one tab
      # (tests/e2e/measures/frames.mjs, in the window test's harness); the figures
      # in full go to e2e/window-frames/window-frames.json in the output folder (--out, or the build folder).
      if ! TOVREL_BENCH_SMOKE=$smoke node tests/e2e/run.mjs --exe "$dir/src/app/tovrel" --out "$out/e2e/window-frames" \
        --measure frames >"$work/window-frames.log" 2>&1; then
        tail -40 "$work/window-frames.log" >&2
        echo "bench: window-frames failed" >&2
        exit 1
      fi
      grep '^window-frames' "$work/window-frames.log" | sed "s/^\([^:]*\):/\1$tag:/"
      ;;
    *) echo "bench: unknown benchmark $name (known: ${all[*]})" >&2; exit 2 ;;
  esac
}

for name in "${names[@]}"; do
  tag=""
  run_line "$name"
  if [ -n "$cores" ]; then
    tag=" on $cores cores"
    pin "$pinned"
    run_line "$name"
    pin "$all_cpus"
  fi
done
