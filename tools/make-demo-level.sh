#!/usr/bin/env bash
# Makes the demo level's terrain data in data/base with the terrain tool: the source pictures
# (tools/terrain/demo/pictures.py), then "scenes/demo.hmap", "navmaps/demo.bin" and
# "minimaps/demo.tga" (the water at the map's "WaterLevel").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/tools"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KS_JOBS:-2}" --target ks-terrain
pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
python3 "$root/tools/terrain/demo/pictures.py" "$pictures" "$root/data/base/textures/terrain"
"$build/tools/terrain/ks-terrain" --name demo --height "$pictures/demo-height.png" --low -8 --high 16 \
  --slope 40 --water -3 --base "$root/data/base"
