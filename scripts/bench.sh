#!/usr/bin/env bash
# Builds and runs every benchmark (never part of the tests).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
kx_install_packages
kx_build
for b in "$KX_BUILD"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
