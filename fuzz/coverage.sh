#!/usr/bin/env bash
# Source-based coverage of one fuzz target over its seeds and a short fuzzing run:
#   fuzz/coverage.sh TARGET [RUNS [LLVM-COV REPORT ARGUMENTS...]]
# Builds TARGET in build/cov (clang, -fprofile-instr-generate -fcoverage-mapping), runs it on
# tests/data/fuzz/TARGET (when there) for RUNS inputs in all (default 20000; the seeds count
# among them) with libFuzzer's seed 1, and prints llvm-cov's report; the further arguments go to
# it, e.g. a source file, or -show-functions and a source file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="$1"
runs="${2:-20000}"
shift $(($# < 2 ? $# : 2))
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" -B "$root/build/cov" -G Ninja -DTLN_FUZZ=ON -DTLN_TESTS=OFF -DTLN_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
cmake --build "$root/build/cov" --target "$target" --parallel 6 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
seeds=()
if [ -d "$root/tests/data/fuzz/$target" ]; then seeds=("$root/tests/data/fuzz/$target"); fi
LLVM_PROFILE_FILE="$work/%p.profraw" "$root/build/cov/fuzz/$target" -runs="$runs" -seed=1 \
  "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 || { tail -40 "$work/log"; exit 1; }
llvm-profdata-14 merge -o "$work/all.profdata" "$work"/*.profraw
llvm-cov-14 report "$root/build/cov/fuzz/$target" -instr-profile="$work/all.profdata" "$@"
