#!/usr/bin/env bash
# Builds and runs the whole suite twice: as shipped (g++, release with assertions, the
# engine's own allocator), then with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# where the allocator hooks go straight to the C library so the sanitizers see every block.
# The two builds also keep the code clean under both compilers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"
# Frames are drawn off-screen (SDL's driver without a display, Mesa's llvmpipe), whatever
# display the shell has; llvmpipe's threads stay few while the tests run side by side.
export SDL_VIDEODRIVER=offscreen
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"

run_suite() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600
}

echo "== release suite (g++) =="
run_suite "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
echo "== sanitizer suite (clang, address, undefined) =="
# The leak check at a program's end stops every thread it finds; llvmpipe's worker threads,
# which live as long as the GL context, now and then make it fail. Without them llvmpipe draws
# on the thread that asks.
export LP_NUM_THREADS=0
run_suite "$root/build/asan" -DCMAKE_BUILD_TYPE=Release -DTLN_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
