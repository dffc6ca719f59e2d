#!/usr/bin/env bash
# Makes the demo level's terrain data in data/base with the terrain tool: the source pictures
# (tools/terrain/demo/pictures.py, also the layer albedos of "textures/terrain"), then
# "scenes/demo.hmap", "navmaps/demo.bin" and "minimaps/demo.tga" (the water at the map's
# "WaterLevel").
# Usage: make-demo-level.sh [--tool KS_TERRAIN] [--out BASE_FOLDER]
#   --tool  a built ks-terrain, used instead of building one in build/tools
#   --out   the base folder to write instead of data/base (the content test compares such a run
#           with the committed files)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=""
base="$root/data/base"
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=${2:?--tool wants a path}; shift 2 ;;
    --out) base=${2:?--out wants a folder}; shift 2 ;;
    *) echo "usage: $0 [--tool KS_TERRAIN] [--out BASE_FOLDER]" >&2; exit 2 ;;
  esac
done
if [ -z "$tool" ]; then
  build="$root/build/tools"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${KS_JOBS:-2}" --target ks-terrain
  tool="$build/tools/terrain/ks-terrain"
fi
pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
python3 "$root/tools/terrain/demo/pictures.py" "$pictures" "$base/textures/terrain"
"$tool" --name demo --height "$pictures/demo-height.png" --low -8 --high 16 \
  --slope 40 --water -3 --base "$base"
