#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer in BUILD_DIR and runs each for
# SECONDS, starting from its checked-in corpus. New inputs go to BUILD_DIR/corpus/<target>;
# a crash leaves its input in BUILD_DIR/crashes/ (copy it into fuzz/corpus/<target>/ once
# mended, so that 'make test' replays it) and fails the run.
#   scripts/fuzz.sh BUILD_DIR SECONDS JOBS
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-20}
jobs=${3:-2}
cd "$(dirname "$0")/.."

# libFuzzer comes with clang's runtime libraries.
pkgs=(clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIX_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

mkdir -p "$build/crashes"
failed=()
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  work="$build/corpus/$target"
  mkdir -p "$work"
  echo "== $target (${seconds} s)"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" "$work" "$seeds" \
      >"$build/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 40 "$build/$target.log"
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/$target.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
echo "every fuzz target ran ${seconds} s without a fault"
