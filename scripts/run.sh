#!/usr/bin/env bash
# Builds Corvex (release with assertions) and runs it on the sample data folder: in a desktop
# window when DISPLAY or WAYLAND_DISPLAY names a display (it ends with the window's close
# button), headless otherwise. The last line tells where the log is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$root/build/release" --parallel "$(nproc)" --target Corvex
cd "$root/sample"
exec "$root/build/release/game/Corvex" "$@"
