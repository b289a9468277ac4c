#!/usr/bin/env bash
# Sets up, builds and runs every test; then builds the core library and the unit tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) and runs them there. Exits non-zero
# on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/configure.sh"
(cd "${SAFT_BUILD_DIR:-$root/build}" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@")

asan="${SAFT_ASAN_BUILD_DIR:-$root/build-asan}"
duckdb_dir="$("$root/scripts/setup.sh" | tail -n 1)"
if [ ! -f "$asan/build.ninja" ]; then
  cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUCKDB_DIR="$duckdb_dir" \
        -DSAFT_SANITIZE=ON >/dev/null
fi
cmake --build "$asan" -j "$(nproc)" --target unit_tests
# Leak detection stays on: the prebuilt DuckDB library (not instrumented) reports no leak of its
# own. A smaller quarantine keeps the memory bound of the streaming test meaningful.
cd "$asan"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:quarantine_size_mb=64" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --output-on-failure -j "$(nproc)" "$@"
