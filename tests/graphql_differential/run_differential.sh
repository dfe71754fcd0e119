#!/bin/sh
# Usage: run_differential.sh VALIDATE_TOOL WORK_DIR
# Installs the reference implementation on first use (the npm registry must be reachable
# then; afterwards everything runs offline) and compares it with our validator. Fails,
# naming the tool, when node or (for that first install) npm is not on PATH.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
need() {
  command -v "$1" >/dev/null 2>&1 ||
    { echo "graphql_differential: $1 not found on PATH: run scripts/install-deps" >&2; exit 1; }
}
need node
if [ ! -f "$here/node_modules/graphql/package.json" ]; then
  need npm
  (cd "$here" && npm install --no-audit --no-fund --no-package-lock --loglevel=error)
fi
mkdir -p "$2"
exec node "$here/differential.js" "$1" "$2"
