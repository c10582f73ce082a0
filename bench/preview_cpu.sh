#!/usr/bin/env bash
# Compares the CPU cost of the program's preview (a 1080p60 live card, raw YUY2 and MJPEG, into
# a 740x408 window) with the cheapest GStreamer chains for the same job, under a virtual X
# server of its own: the two-pass chain (videoscale, then videoconvert) and the single-pass one
# (videoconvertscale), MJPEG ones after jpegdec. Marginal costs (with window minus the same
# source without), runs interleaved, medians. Then the 4K card (3840x2160p30, NV12 and YUY2)
# into the same area: frames shown a second and CPU per frame.
#   bench/preview_cpu.sh [BUILD_DIR] [ROUNDS]
# Goal: ratio <= 0.5 against the single-pass chain, all at the source's 60 fps; 4K at 30 fps.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
bin="$build/bench/bench_preview_cpu"
[ -x "$bin" ] || { echo "missing $bin (build the bench_preview_cpu target)" >&2; exit 1; }

. scripts/xvfb.sh
start_virtual_display
trap stop_virtual_display EXIT

results=$(mktemp)
run() {  # name filter
  "$bin" --benchmark_filter="$2\$" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(sys.argv[1], b.get("cpu_s","nan"), b.get("fps","nan"), b.get("error_message",""))' "$1" >>"$results"
}
for r in $(seq "$rounds"); do
  for f in 0 1; do  # raw, MJPEG
    run "program_window_$f" "BM_ProgramPreview/600/1/$f/iterations:1/real_time"
    run "twopass_window_$f" "BM_ReferencePipeline/600/1/$f/0/iterations:1/real_time"
    run "onepass_window_$f" "BM_ReferencePipeline/600/1/$f/1/iterations:1/real_time"
    run "program_base_$f" "BM_ProgramPreview/600/0/$f/iterations:1/real_time"
    run "reference_base_$f" "BM_ReferencePipeline/600/0/$f/0/iterations:1/real_time"
  done
  run "uhd_0" "BM_UhdPreview/300/0/iterations:1/real_time"
  run "uhd_1" "BM_UhdPreview/300/1/iterations:1/real_time"
done

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    parts = line.split()
    rows.setdefault(parts[0], []).append((float(parts[1]), float(parts[2])))
def med(name, i): return statistics.median(v[i] for v in rows[name])
slow = []
for f, label in (("0", "raw YUY2"), ("1", "MJPEG")):
    print(f"-- {label} 1080p60 into 740x408 (600 frames, medians of {len(rows['program_window_' + f])})")
    for name in ("program_window", "program_base", "twopass_window", "onepass_window", "reference_base"):
        n = f"{name}_{f}"
        print(f"   {name:15s} cpu {med(n, 0):6.3f} s  fps {med(n, 1):6.2f}")
        if med(n, 1) < 59.0: slow.append(n)
    program = med("program_window_" + f, 0) - med("program_base_" + f, 0)
    twopass = med("twopass_window_" + f, 0) - med("reference_base_" + f, 0)
    onepass = med("onepass_window_" + f, 0) - med("reference_base_" + f, 0)
    print(f"   marginal per frame: program {1000*program/600:.2f} ms, two-pass {1000*twopass/600:.2f} ms, "
          f"single-pass {1000*onepass/600:.2f} ms")
    print(f"   ratio {label}: {program/onepass:.3f} against the single-pass chain (goal <= 0.5), "
          f"{program/twopass:.3f} against the two-pass chain")
print("dropped frames: " + (", ".join(slow) if slow else "none (all at 60 fps)"))
for f, label in (("0", "NV12"), ("1", "YUY2")):
    n = "uhd_" + f
    print(f"-- 4K card 3840x2160p30 {label} into the same area: {med(n, 1):.2f} frames shown a second "
          f"(goal 30), {1000*med(n, 0)/300:.2f} ms CPU per frame (the source's own cost included)")
PY
rm -f "$results"
