#!/usr/bin/env bash
# Builds the YAML settings fuzz target with clang 14 (libFuzzer, ASan, UBSan), apart from
# the main build. Usage: fuzz/config_yaml/build.sh [output-dir]; then run
#   <output-dir>/config_yaml_fuzz fuzz/config_yaml/corpus -max_total_time=60
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build-fuzz}"
mkdir -p "$out"
clang++-14 -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/fuzz/config_yaml/config_yaml_fuzz.cpp" "$root/pkg/config/settings.cpp" \
  -lyaml-cpp -lfmt -o "$out/config_yaml_fuzz"
echo "$out/config_yaml_fuzz"
