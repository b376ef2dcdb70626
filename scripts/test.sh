#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (debug build, the runtime tests again under
# ThreadSanitizer, and the benchmarks in their smoke size).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
start=$(date +%s)
scripts/deps.sh
scripts/check_layers.sh

build_start=$(date +%s)
# Windows of the window test run one fewer at once than there are cores (at least one), so that one
# core is always left for the rest.
windows=$((jobs > 1 ? jobs - 1 : 1))
cmake --preset debug -DTOVREL_WINDOW_LANES="$windows" >/dev/null
cmake --build --preset debug -j "$jobs"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target test_core test_vfs test_state test_operations
build_end=$(date +%s)

status=0
scripts/format.sh --check || status=1
# One test per core: ctest starts the longest first (their COST, or the times of the last run), so that
# the short ones fill the cores beside them.
ctest --preset debug -j "$jobs" --output-log build/debug/ctest.log ||
  status=1
# Two lanes side by side, each printed whole once both have ended: the page's tests, which leave a
# core idle on a small machine (Vitest runs one worker fewer than there are cores), and beside them
# the checks that mostly keep one core busy: lint, the ThreadSanitizer programs and the benchmarks.
lanes=$(mktemp -d)
(
  cd web && npx vitest run
) >"$lanes/page" 2>&1 &
page=$!
(
  lane=0
  (cd web && npm run --silent lint) || lane=1
  # The ThreadSanitizer programs side by side, one per core.
  printf '%s\n' core vfs state operations |
    xargs -P "$jobs" -I{} env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/{}/test_{} --gtest_brief=1 ||
    lane=1
  scripts/bench.sh --smoke || lane=1
  exit $lane
) >"$lanes/rest" 2>&1 &
rest=$!
wait $page || status=1
wait $rest || status=1
cat "$lanes/page" "$lanes/rest"
rm -rf "$lanes"
end=$(date +%s)

# The failures' own lines again, last, where a shortened log still shows them.
if [ -f build/debug/ctest.log ] && grep -q -E '^(FAIL |\[  FAILED  \])' build/debug/ctest.log; then
  echo "failures:"
  grep -E -A4 '^(FAIL |\[  FAILED  \])|: Failure$' build/debug/ctest.log | cut -c1-400 | head -80
fi
if [ -f build/debug/ctest.log ]; then
  echo "slowest tests:"
  grep -E '^ *[0-9]+/[0-9]+ Test +#' build/debug/ctest.log | awk '{ print $(NF - 1), $4 }' | sort -rn | head -5 |
    awk '{ printf "  %s: %s s\n", $2, $1 }' || true
fi
echo "build: $((build_end - build_start)) s, tests: $((end - build_end)) s, total: $((end - start)) s"
exit $status
