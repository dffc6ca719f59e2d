#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need, only when
# one of them is missing. Safe to run again and again.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # window, input, headless display
  libsdl2-dev xvfb xauth
  # OpenGL 3.3 core through Mesa, headless EGL
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
  # HLSL to GLSL shader translation
  glslang-dev glslang-tools spirv-tools spirv-cross libspirv-cross-c-shared-dev
  # files, archives, XML, scripting
  zlib1g-dev libzip-dev libtinyxml-dev liblua5.1-0-dev
  # physics: the 3D world and the 2D ground-plane world
  libbullet-dev libbox2d-dev
  # image files
  libpng-dev libjpeg-dev
  # audio: OpenAL Soft and Ogg Vorbis (decoding, and encoding for the test data)
  libopenal-dev libvorbis-dev libogg-dev
  # networking: peer channels and the lobby directory over ENet
  libenet-dev
  # fonts: FreeType, and DejaVu Sans Mono for the built-in fonts
  libfreetype-dev fonts-dejavu-core
  # static meshes (OBJ import)
  libassimp-dev
  # skinned characters: skeletons, skinned meshes and animations
  libcal3d12-dev
  # locale sources, for the test that number text ignores the process locale
  locales
  # fuzz targets: clang with its libFuzzer runtime, python3 for the seed corpus script
  clang libclang-rt-dev python3
  # screen authoring tool (tools/ttr2): JSON pages
  nlohmann-json3-dev
  # linker: the sanitized test and benchmark programs link several times faster with lld
  lld
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
