#!/usr/bin/env bash
# Runs the real program on the emulated device under a virtual X server of its own and writes
# the pictures the README shows:
#   docs/images/main-window.png, maintenance-window.png, maintenance-confirm.png
#   docs/images/preview-4x3.png, preview-16x9.png (the picture keeps its shape, with black bars)
#   scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/tarvix" ] || { echo "tarvix was not built in $build" >&2; exit 1; }
need=()
command -v import >/dev/null || need+=(imagemagick)
command -v xdotool >/dev/null || need+=(xdotool)
command -v Xvfb >/dev/null || need+=(xvfb)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi

. scripts/xvfb.sh
work=$(mktemp -d)
app=""
cleanup() {
  # A program that does not end on SIGTERM (a message box left open) must not keep the
  # script, or the display, alive.
  if [ -n "$app" ]; then
    kill "$app" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT
start_virtual_display 1024x900x24
export XDG_RUNTIME_DIR=$work

mkdir -p docs/images
"$build/tarvix" --emulate="$work/emu" 2>"$work/err" &
app=$!
# The id of a window titled NAME (other than the window EXCEPT) once it shows, within 10 s;
# empty when it does not.
window_named() {  # NAME [EXCEPT]
  local found
  for _ in $(seq 100); do
    found=$(xdotool search --name "^$1\$" 2>/dev/null | grep -vx "${2:-none}" | head -1)
    [ -n "$found" ] && { echo "$found"; return; }
    sleep 0.1
  done
}
main_window() {
  window=$(window_named Tarvix)
  [ -n "$window" ] || { cat "$work/err" >&2; echo "the main window did not appear" >&2; exit 1; }
}
main_window
# Discovery runs once a second; give the preview and the first polls time to show.
for _ in $(seq 100); do grep -q "Found UVC Device Count" "$work/err" && break; sleep 0.1; done
sleep 2.5
import -window root -crop 800x850+"$(xdotool getwindowgeometry "$window" | awk '/Position/ {split($2,p,","); print p[1] "+" p[2]}')" \
  docs/images/main-window.png
echo "wrote docs/images/main-window.png"

# The maintenance window, with the EDID of the HDMI input read out.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 60)) $((Y + 341)) click 1
advanced=$(window_named "Advanced Dialog")
[ -n "$advanced" ] || { echo "the maintenance window did not appear" >&2; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$advanced")"
xdotool mousemove $((X + 757)) $((Y + 420)) click 1
sleep 1
import -window root -crop 800x710+$X+$Y docs/images/maintenance-window.png
echo "wrote docs/images/maintenance-window.png"

# The question before a firmware update, over the maintenance window: choose an image through
# the file dialog, then press the flash button and leave the question open.
mkdir -p "$work/firmware"
cp tests/data/real/fx3/isensor_fx3_firmware.img "$work/firmware/controller.img"
xdotool mousemove $((X + 727)) $((Y + 220)) click 1
chooser=$(window_named "Open Image File")
[ -n "$chooser" ] || { echo "the file dialog did not appear" >&2; exit 1; }
sleep 0.5
xdotool type --delay 20 "$work/firmware/controller.img"
xdotool key Return
sleep 1
xdotool mousemove $((X + 757)) $((Y + 220)) click 1
question=$(window_named "Advanced Dialog" "$advanced")
[ -n "$question" ] || { echo "the confirmation did not appear" >&2; exit 1; }
sleep 0.5
import -window root -crop 800x710+$X+$Y docs/images/maintenance-confirm.png
echo "wrote docs/images/maintenance-confirm.png"
# Cancelled: the program is left as a user would leave it.
xdotool windowfocus --sync "$question" key Escape
for _ in $(seq 50); do xdotool search --name '^Advanced Dialog$' 2>/dev/null | grep -qvx "$advanced" || break; sleep 0.1; done

# A 4:3 and a 16:9 source in the main window, on a program of their own: the second emulated
# card's bars neither start nor end with black, so the bars beside the picture show as such.
kill "$app"; wait "$app" 2>/dev/null || true
ctl=("$build/tarvixctl" --emulate="$work/shapes")
"${ctl[@]}" emulator add >/dev/null
"${ctl[@]}" emulator remove 1
"${ctl[@]}" emulator signal 2 1024x768p60
"$build/tarvix" --emulate="$work/shapes" 2>"$work/err" &
app=$!
main_window
for _ in $(seq 100); do grep -q "Found UVC Device Count" "$work/err" && break; sleep 0.1; done
sleep 2.5
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop 800x850+$X+$Y docs/images/preview-4x3.png
echo "wrote docs/images/preview-4x3.png"
# The window sets the preview up again for the new mode at its next look (once a second).
"${ctl[@]}" emulator signal 2 1920x1080p60
sleep 3
import -window root -crop 800x850+$X+$Y docs/images/preview-16x9.png
echo "wrote docs/images/preview-16x9.png"
