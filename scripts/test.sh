#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test suite (all but the "long" label).
#   scripts/test.sh           all of it
#   scripts/test.sh --build   install and build only
#   scripts/test.sh --run     run the suites of the build made before (.ci/run starts the sanitizer
#                             build between the two)
set -euo pipefail
cd "$(dirname "$0")/.."
build=true run=true
case "${1:-}" in
    --build) run=false ;;
    --run) build=false ;;
    "") ;;
    *) echo "usage: $0 [--build | --run]" >&2; exit 2 ;;
esac
build_dir=${ZORV_BUILD_DIR:-build}
if $build; then
    bash scripts/install-deps.sh
    bash scripts/build.sh
fi
$run || exit 0
# The "long" label (the kill test at its full 200-save, 16 MiB size) takes most of an hour on its own;
# run it with: ctest --test-dir build -L long
# The suite waits on the processes it starts (browsers, virtual X servers, shells) more than it
# computes: about six processor-minutes in ten minutes of a three-way run. Below four cores it runs
# four tests at a time all the same; the browser suites count as two each.
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 -LE long
