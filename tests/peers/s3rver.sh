#!/usr/bin/env bash
# Starts the S3 test server in the foreground (s3rver.js beside this script: the data folder and the
# buckets to create), after installing this folder's packages with `npm ci` when package-lock.json
# changed since the last install (its messages on standard output, where a failed start shows them).
# Several tests may start at once: one installs, the others wait for it. The server prints
# "S3rver listening on 127.0.0.1:PORT" once it accepts connections.
#   tests/peers/s3rver.sh FOLDER [BUCKET...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
(
  cd "$here"
  exec 9>"${TMPDIR:-/tmp}/tovrel-peers-install-$(pwd | sha256sum | cut -c1-12).lock"
  flock 9
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  stamp=node_modules/.tovrel-installed
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" >"$stamp"
  fi
)
# s3rver's listing continuation tokens are DES-encrypted, which OpenSSL 3 offers only in its legacy
# provider.
exec node --openssl-legacy-provider "$here/s3rver.js" "$@"
