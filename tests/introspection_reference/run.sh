#!/bin/sh
# Runs the standard introspection query through our executor and through the reference
# implementation, and compares the two (see compare.mjs). Usage: run.sh INTROSPECTION_DUMP
# Fails, naming the tool, when node or (for the first run's install) npm is not on PATH.
set -eu
dump=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/node_packages.sh"
need_node_packages introspection_reference "$here" graphql
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node "$here/compare.mjs" query >"$work/query.graphql"
"$dump" sdl >"$work/schema.graphqls"
"$dump" run "$work/query.graphql" >"$work/ours.json"
node "$here/compare.mjs" compare "$work/schema.graphqls" "$work/ours.json"
