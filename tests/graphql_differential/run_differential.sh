#!/bin/sh
# Usage: run_differential.sh VALIDATE_TOOL WORK_DIR
# Installs the reference implementation on first use (the npm registry must be reachable
# then; afterwards everything runs offline) and compares it with our validator. Fails,
# naming the tool, when node or (for that first install) npm is not on PATH.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/node_packages.sh"
need_node_packages graphql_differential "$here" graphql
mkdir -p "$2"
exec node "$here/differential.js" "$1" "$2"
