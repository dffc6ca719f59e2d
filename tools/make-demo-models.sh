#!/usr/bin/env bash
# Makes the demo's skinned models in data/base with the model tool from their rigs in
# tools/models/demo: "models/demo_hero" (the player), "models/demo_walker", "models/demo_runner"
# and "models/demo_brute" (the creatures, types 5, 6 and 9), each a skeleton, a mesh, its
# animations (idle, walk, attack) and the description the "SkinModel" definitions name; and the
# weapons' models "models/weapons/<name>" (one bone, a still "idle").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/tools"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KS_JOBS:-2}" --target ks-models
for model in hero walker runner brute; do
  rm -rf "$root/data/base/models/demo_$model"
  "$build/tools/models/ks-models" "$root/tools/models/demo/$model.rig" "$root/data/base/models/demo_$model" "$model"
done
for weapon in ak47 itaka flamethrower pistol grenade; do
  rm -rf "$root/data/base/models/weapons/$weapon"
  "$build/tools/models/ks-models" "$root/tools/models/demo/$weapon.rig" "$root/data/base/models/weapons/$weapon" "$weapon"
done
