#!/bin/sh
# Differential test of our executor against the reference implementation (npm graphql,
# installed on first use into node_modules here: the npm registry must be reachable then).
#
#   run.sh [--tool EXEC_TOOL] [--count N] [--seed N] [--show N] [--only INDEX]
#
# Without --tool, the exec tool of the first build directory of the checkout that has one
# (build*/bin/graphql_exec_tool). The test command runs the default corpus (3000
# documents, seed 1); e.g. `run.sh --count 100000 --seed 7` runs a big one.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for need in node npm; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "graphql_exec_differential: '$need' is not installed (or not on PATH); it is needed" \
      "to run the reference implementation" >&2
    exit 1
  fi
done
tool=
case "${1-}" in
  --tool) tool=$2; shift 2 ;;
esac
if [ -z "$tool" ]; then
  for candidate in "$here"/../../build*/bin/graphql_exec_tool; do
    if [ -x "$candidate" ]; then tool=$candidate; break; fi
  done
  if [ -z "$tool" ]; then
    echo "graphql_exec_differential: no build*/bin/graphql_exec_tool; build it or pass --tool" >&2
    exit 1
  fi
fi
if [ ! -x "$tool" ]; then
  echo "graphql_exec_differential: no exec tool at $tool" >&2
  exit 1
fi
if [ ! -f "$here/node_modules/graphql/package.json" ]; then
  (cd "$here" && npm install --no-audit --no-fund --loglevel=error)
fi
exec node "$here/differential.js" --tool "$tool" "$@"
