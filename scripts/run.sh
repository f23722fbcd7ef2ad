#!/usr/bin/env bash
# Installs everything, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${ZORV_BUILD_DIR:-build}
if [ -x "$build_dir/apps/desktop/zorv" ]; then
    # With WebKit's allocator variable already set, as the desktop entry starts it, the program does not
    # start itself again to set it (apps/desktop/src/platform/webkit_heap.hpp).
    export Malloc=1
    exec "$build_dir/apps/desktop/zorv" "$@"
fi
echo "The desktop program was not built (GTK 3 or WebKitGTK 4.1 development files are missing), so nothing"
echo "was started. scripts/install-deps.sh installs them."
exit 1
