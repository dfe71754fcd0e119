#!/bin/sh
# Line and region coverage of lib/graphql reached by a fuzz corpus (default: the one
# run.sh grew), using a separately instrumented build of the same target.
#   fuzz/graphql_parser/coverage.sh [corpus-dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
WORK=${WORK:-${here}/../../build-fuzz-parser}
corpus=${1:-$WORK/corpus}
cmake -S "$here" -B "$WORK/coverage" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DFUZZ_COVERAGE=ON >/dev/null
ninja -C "$WORK/coverage" >/dev/null
LLVM_PROFILE_FILE="$WORK/coverage/fuzz.profraw" "$WORK/coverage/fuzz_graphql_parser" -runs=0 "$corpus" >/dev/null 2>&1
llvm-profdata-14 merge -sparse "$WORK/coverage/fuzz.profraw" -o "$WORK/coverage/fuzz.profdata"
llvm-cov-14 report "$WORK/coverage/fuzz_graphql_parser" -instr-profile="$WORK/coverage/fuzz.profdata" \
  "$here/../../lib/graphql/language" "$here/../../lib/graphql/schema"
