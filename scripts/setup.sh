#!/usr/bin/env bash
# Installs everything the build needs on a Debian machine. Idempotent and quick when all is present.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

DEB_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-l10n-tools libxml2-dev libxml2-utils libexpat1-dev libxlsxwriter-dev nlohmann-json3-dev
  libssl-dev zlib1g-dev libpcre2-dev libxxhash-dev libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core xvfb locales time ca-certificates
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Romanian locale, for the tests that check number text does not follow the process locale.
if ! locale -a 2>/dev/null | grep -qi '^ro_RO\.utf-\?8$'; then
  $SUDO localedef -i ro_RO -f UTF-8 ro_RO.UTF-8 || echo "setup: ro_RO.UTF-8 could not be generated; locale tests will skip" >&2
fi

# DuckDB is not packaged by Debian: take the C library and its header from the npm registry with
# `npm pack` (no install scripts run), pin them by SHA-256 and keep them outside the repository.
DUCKDB_VERSION=1.4.4
DUCKDB_DIR="${SAFT_DUCKDB_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/saft-lumeris/duckdb-$DUCKDB_VERSION}"
LIB_SHA=1ef33048e12235115ac0d277a0aaccbb560e33248144f488b5ac005cd9ba81b5
HDR_SHA=cbe6a827284375c5a646b8f27dbd3a00808ce8738b5bbb49c190cb1e08540281

verified() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }

if ! verified "$DUCKDB_DIR/libduckdb.so" "$LIB_SHA" || ! verified "$DUCKDB_DIR/duckdb.h" "$HDR_SHA"; then
  echo "setup: fetching DuckDB $DUCKDB_VERSION into $DUCKDB_DIR"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "@duckdb/node-bindings-linux-x64@$DUCKDB_VERSION-r.4" >/dev/null \
              && npm pack --silent "duckdb@$DUCKDB_VERSION" >/dev/null)
  tar -xzf "$work"/duckdb-node-bindings-linux-x64-*.tgz -C "$work" package/libduckdb.so
  tar -xzf "$work/duckdb-$DUCKDB_VERSION.tgz" -C "$work" package/src/duckdb/src/include/duckdb.h
  if ! verified "$work/package/libduckdb.so" "$LIB_SHA"; then
    echo "setup: libduckdb.so does not have the expected SHA-256; refusing it" >&2; exit 1
  fi
  if ! verified "$work/package/src/duckdb/src/include/duckdb.h" "$HDR_SHA"; then
    echo "setup: duckdb.h does not have the expected SHA-256; refusing it" >&2; exit 1
  fi
  mkdir -p "$DUCKDB_DIR/include"
  install -m 0644 "$work/package/libduckdb.so" "$DUCKDB_DIR/libduckdb.so"
  install -m 0644 "$work/package/src/duckdb/src/include/duckdb.h" "$DUCKDB_DIR/duckdb.h"
fi
mkdir -p "$DUCKDB_DIR/include"
ln -sf ../duckdb.h "$DUCKDB_DIR/include/duckdb.h"
echo "$DUCKDB_DIR"
