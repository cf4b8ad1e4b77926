#!/usr/bin/env bash
# Builds and runs the whole suite twice: as shipped (g++, release with assertions, the
# engine's own allocator), then with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# where the allocator hooks go straight to the C library so the sanitizers see every block.
# The two builds also keep the code clean under both compilers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"
test_preload=""
# Frames are drawn off-screen (SDL's driver without a display, Mesa's llvmpipe), whatever
# display the shell has; llvmpipe's threads stay few while the tests run side by side, and
# Mesa keeps no shader cache in the user's folder.
export SDL_VIDEODRIVER=offscreen
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
export MESA_SHADER_CACHE_DISABLE=true

run_suite() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  # Only the tests take the preloaded libraries (the compilers must not). The longest tests
  # start the game several times on fresh copies of the sample, each compiling its effects.
  LD_PRELOAD="$test_preload" ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 1200
}

echo "== release suite (g++) =="
run_suite "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
echo "== sanitizer suite (clang, address, undefined) =="
# The leak check at a program's end walks each thread's TLS, and now and then crashes on the
# dynamic TLS of Mesa's libraries loaded with the GL context ("Tracer caught signal 11"):
# loaded at the start, their TLS is static. llvmpipe draws on the thread that asks.
mesa_tls=""
for lib in libGLdispatch.so.0 libglapi.so.0 libEGL_mesa.so.0 libGLX_mesa.so.0 dri/swrast_dri.so; do
  for dir in /usr/lib/x86_64-linux-gnu /usr/lib64 /usr/lib; do
    if [ -f "$dir/$lib" ]; then mesa_tls="${mesa_tls:+$mesa_tls:}$dir/$lib"; break; fi
  done
done
test_preload="$mesa_tls"
export LP_NUM_THREADS=0
run_suite "$root/build/asan" -DCMAKE_BUILD_TYPE=Release -DTLN_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
