#!/usr/bin/env bash
# Makes the demo's sounds in data/base with the sound tool from their description
# tools/sounds/demo/sounds.txt: every "audio/..." Ogg Vorbis file it names and the sound
# manager's definitions "resources/Sound.xml".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/tools"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KS_JOBS:-2}" --target ks-sounds
rm -rf "$root/data/base/audio"
"$build/tools/sounds/ks-sounds" "$root/tools/sounds/demo/sounds.txt" "$root/data/base"
