#!/bin/sh
# Usage: run_differential.sh VALIDATE_TOOL WORK_DIR
# Installs the reference implementation on first use (the npm registry must be reachable
# then; afterwards everything runs offline) and compares it with our validator.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/node_modules/graphql/package.json" ]; then
  (cd "$here" && npm install --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$2"
exec node "$here/differential.js" "$1" "$2"
