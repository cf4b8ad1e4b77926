#!/usr/bin/env bash
# Builds Corvex (release with assertions) and runs it on the sample data folder: in a desktop
# window when DISPLAY or WAYLAND_DISPLAY names a display (it ends with the window's close
# button, "/quit" in the console or Ctrl+C), headless otherwise (the sample's start-up script
# ends the run). Afterwards it tells where the log is and sums it up.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$root/build/release" --parallel "$(nproc)" --target Corvex
cd "$root/sample"
# Earlier builds wrote technique lists (and their ".txt" sources) into compiledshaders/, which
# the renderer refuses: they go, and the first start compiles those effects anew.
if [ -d shaders/compiledshaders ]; then
  for f in shaders/compiledshaders/*; do
    [ -f "$f" ] || continue
    [ "$(head -c 7 "$f" | tr -d '\0')" = RXFXBIN ] || rm -f -- "$f"
  done
fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
"$root/build/release/game/Corvex" "$@" | tee "$out" || status=$?
log="$(sed -n 's/^Corvex: log written to //p' "$out" | tail -n 1)"
if [ -n "$log" ] && [ -f "$log" ]; then
  echo "Log: $log"
  echo "  $(grep -c '' "$log") lines; $(grep -c '\.lua\[' "$log" || true) from scripts"
  grep -o 'Engine inited in: .*' "$log" | sed 's/^/  /' | tail -n 1 || true
  grep -E 'ERROR!|Error:|WARNING!' "$log" | sed 's/^[A-Z] *[^ ]*\[[0-9]*\][0-9/]* [0-9:]* /  /' | head -n 5 || true
  grep -o 'Done Hooks' "$log" >/dev/null && echo "  shut down in order (Done Hooks)"
fi
exit "$status"
