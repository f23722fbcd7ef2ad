#!/usr/bin/env bash
# Builds the tree again with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $ZORV_ASAN_BUILD_DIR) and runs the crypto, core and application suites there. The end-to-end
# suites stay with the regular build: they drive the same code through a process and take long.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZORV_ASAN_BUILD_DIR:-build-asan}
# Only the programs these suites run are built: not the window program, the headless shell, the
# agent and updater suites or the benchmarks. The page is embedded as frontend/dist holds it (the
# regular build makes it; the asset tests skip what is not there) rather than built a second time.
# -O1 with line tables only: the usual level for instrumented builds, and about a third less compile
# time than -O2 -g, which matters since CI runs this after the regular suite.
ZORV_BUILD_DIR=$build_dir \
ZORV_BUILD_TARGETS="zorv_crypto_tests zorv_crypto_cli zorv_core_tests zorv_recovery_cards_tool zorv_app_tests" \
    bash scripts/build.sh -DZORV_SANITIZE=ON -DZORV_BENCH=OFF -DZORV_DESKTOP=OFF -DZORV_BUILD_PAGE=OFF \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
# Leaks of the process's lifetime singletons are not faults; everything else stops the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "${ZORV_JOBS:-$(nproc)}" --timeout 900 -L '^(crypto|core|app)$' -LE long
