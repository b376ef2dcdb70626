#!/usr/bin/env bash
# Installs what is missing, builds the program and opens its window; a folder argument is passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tovrel
exec build/release/src/app/tovrel "$@"
