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
echo "Built the vault libraries, their tests and benchmarks in $build_dir."
echo "The desktop program is not built yet; run the tests with: bash scripts/test.sh"
