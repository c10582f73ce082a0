#!/usr/bin/env bash
# Runs the benchmarks of a build folder: the Google Benchmarks, then the preview CPU comparison.
# `make bench` builds a Release tree in build-bench and runs this on it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  # The preview benchmark runs under its own virtual X server, through the script below.
  [ "$(basename "$b")" = bench_preview_cpu ] && continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== preview CPU against the reference GStreamer chain"
bash bench/preview_cpu.sh "$build" 3
