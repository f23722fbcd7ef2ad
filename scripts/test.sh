#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test suite (all but the "long" label).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${ZORV_BUILD_DIR:-build}
# The "long" label (the kill test at its full 200-save, 16 MiB size) takes most of an hour on its own;
# run it with: ctest --test-dir build -L long
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600 -LE long
