#!/usr/bin/env bash
# Compares the CPU cost of the program's preview (1080p60 YUY2 live source into a 740x408
# window) with GStreamer's cheapest chain for the same job, under a virtual X server of its own.
# Marginal costs (with window minus the same source without), runs interleaved, medians.
#   bench/preview_cpu.sh [BUILD_DIR] [ROUNDS]
# Goal: ratio <= 1.15 and both at the source's 60 fps (no dropped frames).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
bin="$build/bench/bench_preview_cpu"
[ -x "$bin" ] || { echo "missing $bin (build the bench_preview_cpu target)" >&2; exit 1; }

display=""
for n in $(seq 120 220); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  display=":$n"; break
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display

results=$(mktemp)
run() {  # name filter
  "$bin" --benchmark_filter="$2\$" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(sys.argv[1], b.get("cpu_s","nan"), b.get("fps","nan"), b.get("error_message",""))' "$1" >>"$results"
}
for r in $(seq "$rounds"); do
  run program_window 'BM_ProgramPreview/600/1/iterations:1/real_time'
  run reference_window 'BM_ReferencePipeline/600/1/iterations:1/real_time'
  run program_base 'BM_ProgramPreview/600/0/iterations:1/real_time'
  run reference_base 'BM_ReferencePipeline/600/0/iterations:1/real_time'
done

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    parts = line.split()
    rows.setdefault(parts[0], []).append((float(parts[1]), float(parts[2])))
def med(name, i): return statistics.median(v[i] for v in rows[name])
for name in ("program_window", "program_base", "reference_window", "reference_base"):
    print(f"{name:17s} cpu {med(name, 0):6.3f} s  fps {med(name, 1):6.2f}  (600 frames, median of {len(rows[name])})")
program = med("program_window", 0) - med("program_base", 0)
reference = med("reference_window", 0) - med("reference_base", 0)
print(f"marginal cpu: program {program:.3f} s, reference {reference:.3f} s, per frame {1000*program/600:.2f} / {1000*reference/600:.2f} ms")
print(f"ratio {program/reference:.3f} (goal <= 1.15)")
slow = [n for n in rows if med(n, 1) < 59.0]
print("dropped frames: " + (", ".join(slow) if slow else "none (all at 60 fps)"))
PY
rm -f "$results"
