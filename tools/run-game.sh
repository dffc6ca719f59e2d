#!/usr/bin/env bash
# Builds the game (optimised, no tests) and runs it on the demo data in data/base.
# Without a display the window goes to SDL's offscreen driver, so this works on a server.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_TESTS=OFF >/dev/null
cmake --build "$root/build/game" -j "${KS_JOBS:-$(nproc)}" --target embertide
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${SDL_VIDEODRIVER:-}" ]; then
  export SDL_VIDEODRIVER=offscreen
fi
# Without a sound card OpenAL Soft's probing of the system's drivers fills the terminal with their
# complaints; its null driver plays silently instead.
if [ ! -d /dev/snd ] && [ -z "${ALSOFT_DRIVERS:-}" ]; then
  export ALSOFT_DRIVERS=null
fi
# The game looks for its "base" folder under the current folder.
mkdir -p "$root/data/base"
cd "$root/data"
exec "$root/build/game/game/app/embertide" "$@"
