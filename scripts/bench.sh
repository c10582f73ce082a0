#!/usr/bin/env bash
# Runs the benchmarks of a build folder: the Google Benchmarks, then the preview CPU comparison.
# `make bench` builds a Release tree in build-bench and runs this on it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  # The preview and window benchmarks run under virtual X servers of their own, through the
  # scripts below.
  case "$(basename "$b")" in bench_preview_cpu|bench_window|bench_soak|bench_audio_sync) continue ;; esac
  echo "== $(basename "$b")"
  "$b"
done
echo "== tarvixctl firmware update --all: 1, 2 and 4 emulated cards"
bash bench/firmware_all.sh "$build" 3
echo "== sound with the picture: output delay, offset, drift runs with +-200 ppm cards"
# AUDIO_DRIFT_MINUTES=30 gives the full-length drift runs (an hour in all).
"$build"/bench/bench_audio_sync --seconds 20 --drift-minutes "${AUDIO_DRIFT_MINUTES:-3}"
echo "== preview CPU against the reference GStreamer chain"
bash bench/preview_cpu.sh "$build" 3
echo "== the window program: preview cost against tarvixctl's, longest UI stall"
bash bench/window_cpu.sh "$build" 3
echo "== the window program over many plug, reset, selection, signal and maintenance cycles"
bash bench/soak_window.sh "$build" "${SOAK_CYCLES:-200}"
