#!/usr/bin/env bash
# Starts Tarvix from the build folder: the window program on a desktop, on the attached device
# or, when none is attached, on the emulated device (kept in ~/.local/state/tarvix/emulator
# between runs). Without a display it says so and follows the device with tarvixctl instead.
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

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/tarvix" "${args[@]}"
fi

echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): showing the device with tarvixctl instead of the window."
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
