#!/usr/bin/env bash
# Makes the demo's intro film "gui/Videos/Velto Intro.avi" in data/base with the film tool
# (tools/film, ks-film).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/tools"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KS_JOBS:-2}" --target ks-film
mkdir -p "$root/data/base/gui/Videos"
"$build/tools/film/ks-film" "$root/data/base/gui/Videos/Velto Intro.avi"
