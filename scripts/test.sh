#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
kx_install_packages
kx_build
cd "$KX_BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
