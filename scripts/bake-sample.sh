#!/usr/bin/env bash
# Bakes the sample level's light maps: runs Corvex without a display (SDL_VIDEODRIVER=offscreen)
# on a copy of sample/ whose start-up runs scripts/bake_lightmaps.lua, which loads the level,
# bakes it and ends the run.
#   scripts/bake-sample.sh [--install] [FOLDER]
# The copy goes to FOLDER/sample (a new temporary folder when FOLDER is not given); a copy that
# is already there is baked as it stands. With --install the baked files are copied back into
# sample/data/maps/sample/, else they stay in the copy and the script prints where. CORVEX names
# the executable (build/release/game/Corvex by default). The run's log is FOLDER/home/corvex/Corvex.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
install=0
folder=""
for arg in "$@"; do
  case "$arg" in
    --install) install=1 ;;
    -*) echo "bake-sample.sh: unknown option $arg" >&2; exit 2 ;;
    *) folder="$arg" ;;
  esac
done
exe="${CORVEX:-$root/build/release/game/Corvex}"
if [ ! -x "$exe" ]; then
  echo "bake-sample.sh: no executable at $exe (build the Corvex target first)" >&2
  exit 2
fi
[ -n "$folder" ] || folder="$(mktemp -d "${TMPDIR:-/tmp}/corvex-bake.XXXXXX")"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
data="$folder/sample"
if [ ! -d "$data" ]; then
  cp -r "$root/sample" "$data"
  # Technique lists of an older build are refused by the renderer; the start compiles anew.
  rm -rf "$data/shaders/compiledshaders"
fi
level="$data/data/maps/sample"
# The bake's outputs; a file left from an earlier bake would pass for a new one.
rm -f "$level/textures/lightmap0_"* "$level/textures/lightmap1_"* "$level/textures/ls_cm"*_lm[01].dds
printf '\nGET_GLOBAL_OBJECT("console"):InputLine("/conScript scripts/bake_lightmaps.lua")\n' >>"$data/scripts/autoexec.lua"

mkdir -p "$folder/home" "$folder/run"
chmod 700 "$folder/run"
status=0
(
  cd "$data"
  unset DISPLAY WAYLAND_DISPLAY
  export SDL_VIDEODRIVER=offscreen XDG_DATA_HOME="$folder/home" XDG_RUNTIME_DIR="$folder/run"
  exec "$exe" -path "$data"
) >"$folder/bake.out" 2>&1 || status=$?
log="$folder/home/corvex/Corvex.log"
if [ "$status" -ne 0 ] || ! grep -q 'bake_lightmaps.lua: the light maps are baked' "$log" 2>/dev/null; then
  echo "bake-sample.sh: the bake did not run to its end (exit $status); see $log and $folder/bake.out" >&2
  exit 1
fi

outputs=(textures/lightUvSet.bin textures/lightmap0.tai textures/lightmap1.tai)
for f in "$level"/textures/lightmap[01]_* "$level"/textures/ls_cm*_lm[01].dds; do
  [ -f "$f" ] && outputs+=("${f#"$level"/}")
done
if [ "$install" -eq 1 ]; then
  for f in "${outputs[@]}"; do cp "$level/$f" "$root/sample/data/maps/sample/$f"; done
  echo "bake-sample.sh: ${#outputs[@]} baked files copied into sample/data/maps/sample/"
else
  echo "bake-sample.sh: ${#outputs[@]} baked files in $level:"
  printf '  %s\n' "${outputs[@]}"
fi
