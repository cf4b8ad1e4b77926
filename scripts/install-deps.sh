#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (lua5.1, lua5.4
# and libzip are the benchmarks' peers: the script programs run through both interpreters;
# lib3ds, assimp-utils and CGAL are the geometry tests' oracles and fixture tools; SDL2 gives
# the renderer plug-in its GL context and carries the desktop window; PIL opens the renderer's
# screenshots in a test; ffmpeg makes the video tests' fixtures when they set up), only those
# that are missing.
set -euo pipefail

packages=(
  build-essential
  cmake
  ninja-build
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  clang
  libclang-rt-14-dev
  libtinyxml-dev
  librapidxml-dev
  libxml2-utils
  zlib1g-dev
  liblzo2-dev
  libzip-dev
  lua5.1
  lua5.4
  libpng-dev
  # libjpeg-turbo: the renderer plug-in decodes JPEG textures.
  libjpeg62-turbo-dev
  libsdl2-dev
  # The sound plug-in's library layer: OpenAL Soft mixes and plays, libsndfile decodes.
  libopenal-dev
  libsndfile1-dev
  # GL's entry points for the renderer plug-in's programs, and Mesa's llvmpipe that draws them
  # without a display.
  libepoxy-dev
  # Bullet 3: the rigid-body simulation behind the physics SDK layer.
  libbullet-dev
  libgl1-mesa-dri
  # EGL: the off-screen context without a display; Xlib: the desktop window hears of its loss.
  libegl-dev
  libx11-dev
  # A virtual display and its window tool, for trying the desktop window without a screen.
  xvfb
  xdotool
  # The effects' HLSL functions: glslang's HLSL front end to SPIR-V (its CMake config also
  # names glslangValidator and SPIRV-Tools' optimizer), SPIRV-Cross's C API to GLSL 330.
  glslang-dev
  glslang-tools
  spirv-tools
  libspirv-cross-c-shared-dev
  python3-pil
  libunwind-dev
  libsimpleini-dev
  libbinio-dev
  lib3ds-dev
  assimp-utils
  # CGAL's exact kernel: the oracle of the mesh and geometry query tests.
  libcgal-dev
  # GLM: the skeletal pose tests' oracle.
  libglm-dev
  # Embree: the ray-pick benchmark's peer.
  libembree-dev
  unzip
  libogg-dev
  libtheora-dev
  ffmpeg
  # DejaVu faces: what tools/sample-interface/make_interface.py draws the sample's fonts from.
  fonts-dejavu-core
  # Callgrind: the models' scene pass's instruction and cache-miss guard (bench/).
  valgrind
  # Boost Graph: the path searches' oracle and benchmark peer.
  libboost-graph-dev
  # socat: a foreign peer on the loopback interface for the network tests.
  socat
  # Qt widgets and QScintilla: the script debugger's window and editor.
  qtbase5-dev
  libqscintilla2-qt5-dev
  imagemagick
  # Qhull's reentrant API: the hull builder's convex hulls.
  libqhull-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
