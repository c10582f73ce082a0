#!/usr/bin/env bash
# Wall time of the whole production-line command, `tarvixctl firmware update FILE --all --yes`,
# on 1, 2 and 4 emulated cards with the same 582 KB bitstream: the check, the transfers, every
# card's reset and its return. Goal: 4 cards in at most 1.5 times the time of one.
# Usage: bench/firmware_all.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
ctl="$build/tarvixctl"
image=tests/data/real/fpga/ecp5_25f_ecppack_uncompressed.bit
work=$(mktemp -d /tmp/tarvix-bench-all-XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work" XDG_STATE_HOME="$work/state"

declare -A seconds
for cards in 1 2 4; do
  folder="$work/emu$cards"
  "$ctl" --emulate="$folder" list >/dev/null
  for ((n = 2; n <= cards; n++)); do "$ctl" --emulate="$folder" emulator add >/dev/null; done
  total=0
  for ((run = 0; run < runs; run++)); do
    start=$(date +%s.%N)
    "$ctl" --emulate="$folder" firmware update "$image" --all --yes >/dev/null
    end=$(date +%s.%N)
    total=$(awk -v t="$total" -v a="$start" -v b="$end" 'BEGIN { print t + b - a }')
  done
  seconds[$cards]=$(awk -v t="$total" -v n="$runs" 'BEGIN { print t / n }')
done
for cards in 1 2 4; do
  printf '%d card(s): %.2f s  (%.2fx one card)\n' "$cards" "${seconds[$cards]}" \
    "$(awk -v a="${seconds[$cards]}" -v b="${seconds[1]}" 'BEGIN { print a / b }')"
done
ratio=$(awk -v a="${seconds[4]}" -v b="${seconds[1]}" 'BEGIN { print a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5 ? "met" : "NOT met") }')
printf 'goal: 4 cards in at most 1.5x the time of one: %s (%.2fx)\n' "$verdict" "$ratio"
