#!/usr/bin/env bash
# Installs the front end's packages with `npm ci` when package-lock.json changed since the last
# install. Several build folders may run this at once: one installs, the others wait for it.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 9>"${TMPDIR:-/tmp}/tovrel-web-install-$(pwd | sha256sum | cut -c1-12).lock"
flock 9
want=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.tovrel-installed
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
