#!/usr/bin/env bash
# The window program over CYCLES cycles of unplug/plug, Reset, selection change, signal loss and
# return and a maintenance round trip, under a virtual X server of its own: descriptors, threads,
# media pipelines and resident memory after the first cycle and after the last.
#   bench/soak_window.sh [BUILD_DIR] [CYCLES]      (200 cycles take about a quarter of an hour)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cycles=${2:-200}
bin="$build/bench/bench_soak"
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
. scripts/xvfb.sh
start_virtual_display
trap stop_virtual_display EXIT
TARVIX_SOAK_CYCLES=$cycles XDG_RUNTIME_DIR=$(mktemp -d) XDG_STATE_HOME=$(mktemp -d) \
  XDG_CONFIG_HOME=$(mktemp -d) "$bin" 2>/dev/null
