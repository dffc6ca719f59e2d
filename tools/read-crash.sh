#!/usr/bin/env bash
# Prints a crash report ("GAME_CRASH-*.txt") with a readable backtrace. The report names the
# frames by the program's exported symbols, as the crash handler may do nothing more; here the
# names are demangled, and frames given only as an offset (static functions, libraries) are
# looked up in the debug information with addr2line.
set -euo pipefail
report=${1:?usage: tools/read-crash.sh <report file>}
frame='^(/[^()]+)\((\+0x[0-9a-f]+)\)\['
while IFS= read -r line; do
  if [[ $line =~ $frame ]]; then
    module=${BASH_REMATCH[1]}
    offset=${BASH_REMATCH[2]#+}
    where=$(addr2line -f -C -e "$module" "$offset" 2>/dev/null | paste -sd ' ' - || true)
    if [ -n "$where" ] && [ "${where#\?\?}" = "$where" ]; then
      line="$line  $where"
    fi
  fi
  printf '%s\n' "$line"
done <"$report" | c++filt
