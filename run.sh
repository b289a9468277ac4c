#!/usr/bin/env bash
# Sets up, builds and starts the application with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/configure.sh" >&2
exec "${SAFT_BUILD_DIR:-$root/build}/bin/saft-lumeris" "$@"
