#!/usr/bin/env bash
# The window program's preview against tarvixctl's (the same emulated 1080p60 source and
# graph), and the longest UI-thread stall, under a virtual X server of its own.
#   window:  the main window previewing 600 frames (its timers and polls running)
#   program: the preview graph into an X11 window of the preview area's size, as
#            `tarvixctl preview --window` does
#   base:    the same graph with the frame counter only (the source's own cost)
#   hidden:  the main window previewing while minimised, and while covered by another window
#   painted: the main window on Qt's offscreen platform (the painted preview without any
#            display server), and on a headless Wayland compositor (weston, when installed),
#            against the X11 window's ("window")
# Marginal costs (minus the base), runs interleaved, medians. The hidden runs compare the
# window's whole CPU (the emulated card's own cost included) with the visible run's. The stall
# is the worst of STALL_RUNS (20) runs of its own process each: a stall that comes once in a
# few runs shows.
#   bench/window_cpu.sh [BUILD_DIR] [ROUNDS]
# Goals: window marginal <= program marginal; hidden <= 0.2x visible; the UI thread never
# stalls for 50 ms or more, in every run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
stall_runs=${STALL_RUNS:-20}
win="$build/bench/bench_window"
prog="$build/bench/bench_preview_cpu"
for b in "$win" "$prog"; do [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }; done

. scripts/xvfb.sh
start_virtual_display
export XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
# A headless Wayland compositor of its own for the painted path as Wayland users have it.
weston_pid=
if command -v weston >/dev/null; then
  weston --backend=headless-backend.so --socket=wayland-bench --width=1280 --height=1024 \
    --idle-time=0 >/dev/null 2>&1 &
  weston_pid=$!
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/wayland-bench" ] && break; sleep 0.1; done
fi
stop_all() { [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null; stop_virtual_display; }
trap stop_all EXIT

results=$(mktemp)
run() {  # name binary filter counter...
  local name=$1 bin=$2 filter=$3; shift 3
  "$bin" --benchmark_filter="$filter\$" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(sys.argv[1], *[b.get(k,"nan") for k in sys.argv[2:]], b.get("error_message",""))' "$name" "$@" >>"$results"
}
# The same number of pixels for both: the program draws into the window's preview area size.
area=$("$win" --benchmark_filter='BM_WindowPreview/600/0/iterations:1/real_time$' --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print("%dx%d" % (b["area_w"], b["area_h"]))')
export TARVIX_BENCH_AREA=$area
for r in $(seq "$rounds"); do
  run window "$win" 'BM_WindowPreview/600/0/iterations:1/real_time' cpu_s fps rss_mb
  run minimised "$win" 'BM_WindowPreview/600/1/iterations:1/real_time' cpu_s fps rss_mb
  run covered "$win" 'BM_WindowPreview/600/2/iterations:1/real_time' cpu_s fps rss_mb
  QT_QPA_PLATFORM=offscreen run painted "$win" 'BM_WindowPreview/600/0/iterations:1/real_time' cpu_s fps rss_mb
  [ -n "$weston_pid" ] && WAYLAND_DISPLAY=wayland-bench QT_QPA_PLATFORM=wayland \
    run wayland "$win" 'BM_WindowPreview/600/0/iterations:1/real_time' cpu_s fps rss_mb
  run program "$prog" 'BM_ProgramPreview/600/1/0/iterations:1/real_time' cpu_s fps
  run base "$prog" 'BM_ProgramPreview/600/0/0/iterations:1/real_time' cpu_s fps
done
for r in $(seq "$stall_runs"); do
  run stall "$win" 'BM_UiStall/iterations:1/real_time' longest_stall_ms longest_gap_ms
done

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    parts = line.split()
    rows.setdefault(parts[0], []).append([float(p) for p in parts[1:4] if p.replace('.', '', 1).isdigit()])
def med(name, i): return statistics.median(v[i] for v in rows[name])
for name in [n for n in ("window", "minimised", "covered", "painted", "wayland", "program", "base") if n in rows]:
    print(f"{name:8s} cpu {med(name, 0):6.3f} s  fps {med(name, 1):6.2f}  (600 frames, median of {len(rows[name])})")
window = med("window", 0) - med("base", 0)
program = med("program", 0) - med("base", 0)
print(f"preview area {__import__('os').environ.get('TARVIX_BENCH_AREA', '?')} for both")
print(f"marginal cpu per frame: window {1000*window/600:.2f} ms, tarvixctl preview --window {1000*program/600:.2f} ms")
print(f"ratio window / tarvixctl {window/program:.3f} (goal <= 1.0)")
for name in ("minimised", "covered"):
    print(f"hidden preview ({name}): whole cpu {med(name, 0):.3f} s against {med('window', 0):.3f} s seen, "
          f"ratio {med(name, 0)/med('window', 0):.3f} (goal <= 0.2), frames counted at {med(name, 1):.2f} fps")
for name, label in (("painted", "offscreen platform"), ("wayland", "headless weston")):
    if name in rows:
        print(f"painted preview ({label}) whole cpu {med(name, 0):.3f} s against the X11 window's "
              f"{med('window', 0):.3f} s: ratio {med(name, 0)/med('window', 0):.3f} (goal <= 1.05)")
print(f"resident memory of the window while previewing: {med('window', 2):.0f} MB")
stalls = rows["stall"]
worst = max(stalls, key=lambda v: v[0])
under = sum(1 for v in stalls if v[0] < 50)
print(f"UI thread: longest stall over {len(stalls)} runs {worst[0]:.0f} ms beyond the 100 ms level-bar "
      f"period (longest gap {worst[1]:.0f} ms), median {statistics.median(v[0] for v in stalls):.0f} ms; "
      f"under 50 ms in {under} of {len(stalls)} (goal < 50 ms in {len(stalls)} of {len(stalls)}); "
      f"each run: discovery, open, polls, unplug/plug, selection")
PY
rm -f "$results"
