#!/usr/bin/env bash
# Builds the game (optimised, no tests) and runs it on the demo data in data/base.
# Without a display the window goes to SDL's offscreen driver, so this works on a server.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build/game" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_TESTS=OFF >/dev/null
cmake --build "$root/build/game" -j "${KS_JOBS:-$(nproc)}" --target embertide embertide-lobbyd
# The lobby directory the game will ask: "-lobby HOST:PORT", else EMBERTIDE_LOBBY, else the
# default. When it is on this machine and nothing answers there, start one in the background (in
# its own session, so Ctrl+C on the game leaves it be); it stops after 10 minutes without clients.
lobby="${EMBERTIDE_LOBBY:-127.0.0.1:27901}"
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  if [ "${args[i]}" = "-lobby" ]; then
    lobby="${args[i + 1]}"
  fi
done
lobbyd="$root/build/game/tools/lobbyd/embertide-lobbyd"
case "$lobby" in
  127.*|localhost|localhost:*)
    lobby="${lobby/#localhost/127.0.0.1}"
    if ! "$lobbyd" --probe "$lobby"; then
      echo "Starting the lobby directory at $lobby (log: build/game/lobbyd.log)" >&2
      setsid -f "$lobbyd" --listen "$lobby" </dev/null >>"$root/build/game/lobbyd.log" 2>&1
    fi
    ;;
esac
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
