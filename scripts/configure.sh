#!/usr/bin/env bash
# setup + configure + build into build/ (incremental). Prints nothing but errors and progress.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
duckdb_dir="$("$root/scripts/setup.sh" | tail -n 1)"
build="${SAFT_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${SAFT_BUILD_TYPE:-RelWithDebInfo}" \
        -DDUCKDB_DIR="$duckdb_dir" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
