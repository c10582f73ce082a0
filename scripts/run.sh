#!/usr/bin/env bash
# Starts Tarvix from the build folder: the attached device when there is one, else the
# emulated device (kept in ~/.local/state/tarvix/emulator between runs).
set -euo pipefail
build=${1:-build}
ctl="$build/tarvixctl"
[ -x "$ctl" ] || { echo "tarvixctl was not built in $build" >&2; exit 1; }

args=()
if ! "$ctl" list >/dev/null 2>&1; then
  dir="${XDG_STATE_HOME:-$HOME/.local/state}/tarvix/emulator"
  mkdir -p "$dir"
  echo "No capture device attached: using the emulated device in $dir"
  echo "(change it with: $ctl --emulate=$dir emulator --help)"
  args=(--emulate="$dir")
fi

"$ctl" "${args[@]}" list
echo
"$ctl" "${args[@]}" status
echo
if [ -t 0 ]; then
  echo "Following the input signal; Ctrl+C to stop."
  exec "$ctl" "${args[@]}" watch
else
  exec "$ctl" "${args[@]}" watch --count 3
fi
