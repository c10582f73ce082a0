# Sourced by the scripts that need a virtual X server of their own:
#   start_virtual_display [SCREEN]   Xvfb on a free display (SCREEN like 1280x1024x24), DISPLAY set
#   stop_virtual_display             stops it (put it in the script's EXIT trap)
start_virtual_display() {
  local screen=${1:-1280x1024x24} n
  virtual_display=""
  for n in $(seq 120 220); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    virtual_display=":$n"; break
  done
  [ -n "$virtual_display" ] || { echo "no free display number" >&2; return 1; }
  Xvfb "$virtual_display" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
  virtual_display_pid=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${virtual_display#:}" ] && break; sleep 0.05; done
  export DISPLAY=$virtual_display
}

stop_virtual_display() {
  [ -n "${virtual_display_pid:-}" ] || return 0
  kill "$virtual_display_pid" 2>/dev/null; wait "$virtual_display_pid" 2>/dev/null || true
  virtual_display_pid=""
}
