#!/usr/bin/env bash
# Runs a benchmark by hand: ./bench.sh <command> [args…]. Builds first (Release), prints the
# benchmark's JSON and, for reading commands, the same-run baseline `xmllint --stream --noout`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export SAFT_BUILD_DIR="${SAFT_BUILD_DIR:-$root/build-release}" SAFT_BUILD_TYPE=Release
"$root/scripts/configure.sh" >&2
cmd="${1:?folosire: ./bench.sh <comandă> [argumente]}"; shift
"$SAFT_BUILD_DIR/bin/saft-bench" "$cmd" "$@"
for f in "$@"; do
  case "$f" in
    *.xml)
      size=$(stat -c %s "$f")
      /usr/bin/time -f '%e %M' -o /tmp/saft-bench-xmllint.$$ xmllint --stream --noout "$f" >/dev/null 2>&1 || true
      read -r secs kb < /tmp/saft-bench-xmllint.$$; rm -f /tmp/saft-bench-xmllint.$$
      awk -v f="$f" -v s="$secs" -v kb="$kb" -v b="$size" 'BEGIN {
        printf("{\"baseline\": \"xmllint --stream --noout\", \"file\": \"%s\", \"seconds\": %.3f, \"mb_per_s\": %.1f, \"peak_rss_mb\": %.1f}\n",
               f, s, (s > 0 ? b / 1048576 / s : 0), kb / 1024) }'
      ;;
  esac
done
