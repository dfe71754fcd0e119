#!/bin/sh
# Builds the parser fuzz target with clang 14 and runs it on a copy of the seed corpus.
#   fuzz/graphql_parser/run.sh [seconds]       (default 600)
# Findings (crash-*, leak-*, timeout-*) land in $WORK/artifacts; new inputs in $WORK/corpus.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-600}
WORK=${WORK:-${here}/../../build-fuzz-parser}
cmake -S "$here" -B "$WORK/build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DFUZZ_COVERAGE=OFF >/dev/null
ninja -C "$WORK/build" >/dev/null
mkdir -p "$WORK/corpus" "$WORK/artifacts"
cp -n "$here"/corpus/* "$WORK/corpus/" 2>/dev/null || true
exec "$WORK/build/fuzz_graphql_parser" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$WORK/artifacts/" \
  -dict="$here/graphql.dict" "$WORK/corpus"
