#!/bin/sh
# Builds the validator fuzzer with clang and libFuzzer + ASan/UBSan into out/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$here/out"
mkdir -p "$out"
# The schema sources are embedded by the main build's generator; run it here too.
cmake -DOUTPUT="$out/sources_data.cpp" \
  "-DFILES=$root/graphqls/schema.graphqls;$root/graphqls/staff.graphqls;$root/graphqls/transabsensi.graphqls" \
  "-DNAMES=../graphqls/schema.graphqls;../graphqls/staff.graphqls;../graphqls/transabsensi.graphqls" \
  -P "$root/graphqls/embed.cmake"
# The engine uses std::expected (libstdc++ 12). clang 14 cannot compile it (no
# conditionally trivial destructors, P0848), so a newer clang is needed: clang-16 from
# Debian 12 works. CXX overrides the choice.
cxx=${CXX:-}
if [ -z "$cxx" ]; then
  for c in clang++-16 clang++-15; do
    if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
  done
fi
if [ -z "$cxx" ]; then
  echo "need clang++-16 (apt-get install clang-16): clang 14 cannot compile std::expected" >&2
  exit 1
fi
"$cxx" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$here/graphql_validator_fuzzer.cpp" \
  "$root"/lib/graphql/language/ast.cpp "$root"/lib/graphql/language/lexer.cpp \
  "$root"/lib/graphql/language/parser.cpp "$root"/lib/graphql/language/printer.cpp \
  "$root"/lib/graphql/language/source.cpp \
  "$root"/lib/graphql/schema/loader.cpp "$root"/lib/graphql/schema/prelude.cpp \
  "$root"/lib/graphql/schema/schema.cpp \
  "$root"/graphqls/sources.cpp "$out/sources_data.cpp" \
  $(ls "$root"/lib/graphql/validation/*.cpp | grep -v _test.cpp) \
  -lfmt -o "$out/graphql_validator_fuzzer"
echo "built $out/graphql_validator_fuzzer"
