#!/usr/bin/env bash
# Installs everything, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${ZORV_BUILD_DIR:-build}
if [ -x "$build_dir/apps/desktop/zorv" ]; then
    exec "$build_dir/apps/desktop/zorv" "$@"
fi
echo "Built the vault core, its command interface, the headless test shell, the tests and the benchmarks"
echo "in $build_dir. The desktop program is not built yet, so nothing was started."
echo "Run every test with: bash scripts/test.sh"
