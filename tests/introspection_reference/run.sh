#!/bin/sh
# Runs the standard introspection query through our executor and through the reference
# implementation, and compares the two (see compare.mjs). Usage: run.sh INTROSPECTION_DUMP
set -eu
dump=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node and npm are needed; skipping"
  exit 77
fi
if [ ! -f "$here/node_modules/graphql/package.json" ]; then
  (cd "$here" && npm install --no-audit --no-fund --loglevel=error)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node "$here/compare.mjs" query >"$work/query.graphql"
"$dump" sdl >"$work/schema.graphqls"
"$dump" run "$work/query.graphql" >"$work/ours.json"
node "$here/compare.mjs" compare "$work/schema.graphqls" "$work/ours.json"
