#!/usr/bin/env bash
# Builds the selfie base64 fuzz target with clang 14 (libFuzzer, ASan, UBSan), apart from
# the main build. Usage: fuzz/selfie_base64/build.sh [output-dir]; then run
#   <output-dir>/selfie_base64_fuzz fuzz/selfie_base64/corpus -max_total_time=60
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build-fuzz}"
mkdir -p "$out"
clang++-14 -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/fuzz/selfie_base64/selfie_base64_fuzz.cpp" "$root/internal/transabsensi/base64.cpp" \
  -o "$out/selfie_base64_fuzz"
echo "$out/selfie_base64_fuzz"
