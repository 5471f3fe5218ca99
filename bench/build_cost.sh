#!/usr/bin/env bash
# Measures what a clean build costs: configures and builds the whole tree in a
# fresh folder with the compiler cache off, then prints the CPU time (user +
# system, all parallel jobs together) and the wall time. SV_JOBS sets the
# parallel jobs (default: all cores); CPU time barely depends on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/sv-build-cost.XXXXXX")
trap 'rm -rf "$dir"' EXIT

jobs=${SV_JOBS:-$(nproc)}
TIMEFORMAT='%R %U %S'
if ! { time CCACHE_DISABLE=1 SV_BUILD_DIR="$dir/build" SV_JOBS="$jobs" "$root/scripts/build" \
        >"$dir/build.log" 2>&1; } 2>"$dir/time"; then
    tail -n 30 "$dir/build.log" >&2
    echo "build_cost: the build failed" >&2
    exit 1
fi
read -r real user sys <"$dir/time"
awk -v r="$real" -v u="$user" -v s="$sys" -v j="$jobs" 'BEGIN {
    printf "clean build: %.1f CPU-minutes (user %.0f s + sys %.0f s), %.1f minutes wall with %d jobs\n",
           (u + s) / 60, u, s, r / 60, j }'
