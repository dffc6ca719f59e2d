#!/usr/bin/env bash
# Makes the front end's menu background "gui/menu/Main_menu_background.png", loading spinner
# "gui/maps/Loading_Icon.png" and the set-up pages' pictures (tools/menuart/LobbyArt.h: map
# pictures, icon sheets, marks, voice pair, winner frame) in data/base with the menu art tool
# (tools/menuart, ks-menu-art).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/tools"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KS_JOBS:-2}" --target ks-menu-art
"$build/tools/menuart/ks-menu-art" "$root/data/base"
