#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${ZORV_BUILD_DIR:-build}
# A test that fails is run once more before the run counts it failed: the end-to-end tests start real
# processes and sockets, and a machine under heavy load can delay them past a test's patience.
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600 --repeat until-pass:2
