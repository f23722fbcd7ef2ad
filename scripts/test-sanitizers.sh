#!/usr/bin/env bash
# Builds the tree again with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $ZORV_ASAN_BUILD_DIR) and runs the crypto, core and application suites there. The end-to-end
# suites stay with the regular build: they drive the same code through a process and take long.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZORV_ASAN_BUILD_DIR:-build-asan}
# The window program and the benchmarks run none of these suites, so they are not built here.
ZORV_BUILD_DIR=$build_dir bash scripts/build.sh -DZORV_SANITIZE=ON -DZORV_BENCH=OFF -DZORV_DESKTOP=OFF
# Leaks of the process's lifetime singletons are not faults; everything else stops the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 900 -L '^(crypto|core|app)$' -LE long
