#!/usr/bin/env bash
# Builds the tree again with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $ZORV_ASAN_BUILD_DIR) and runs suites there.
#
#   scripts/test-sanitizers.sh          the code that reads outside input or holds secrets: the crypto,
#                                       core and SSH agent suites, and of the application's suite the
#                                       control socket, the importers, the proxy's parsing and the
#                                       runtime's threads (CI)
#   scripts/test-sanitizers.sh --all    the crypto, core and agent suites and the whole application suite
#   --build / --run                     (after --all, if given) build only, or run the suites of the
#                                       build made before: .ci/run builds beside the regular suite
#
# Of the end-to-end suites only the headless shell's stop storm runs here, by name: what it looks for
# (a use of freed memory while the program ends with work in flight) only a sanitizer sees every time.
# The others stay with the regular build: they drive the same code through a process and take long.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZORV_ASAN_BUILD_DIR:-build-asan}
# The application's test files of those parts, by their folder below tests/ (the tests mirror src/),
# the proxy's preset table, which lives with the grants, and the runtime's threads, which the end of a
# run stops.
app_tests_only='^((ipc|import|proxy|runtime)/|grants/proxy_presets_)'
usage() { echo "usage: $0 [--all] [--build | --run]" >&2; exit 2; }
build=true run=true
if [ "${1:-}" = --all ]; then
    app_tests_only=
    shift
fi
case "${1:-}" in
    --build) run=false ;;
    --run) build=false ;;
    "") ;;
    *) usage ;;
esac
[ $# -le 1 ] || usage
# Only the programs these suites run are built (the headless shell for the stop storm): not the window
# program, the updater suite or the benchmarks. The page is embedded as frontend/dist holds it (the regular build
# makes it; the asset tests skip what is not there) rather than built a second time.
# -O1 with line tables only: the usual level for instrumented builds, and about a third less compile
# time than -O2 -g, which matters on a CI machine of two cores. The test programs
# precompile the library headers as in the regular build (and, as there on g++ 12, go without the
# three bounds warnings whose pragmas the precompiled header drops); the product's code is compiled
# from its own includes, in its unity batches, with every warning.
if $build; then
    ZORV_BUILD_DIR=$build_dir \
    ZORV_BUILD_TARGETS="zorv_crypto_tests zorv_crypto_cli zorv_core_tests zorv_recovery_cards_tool zorv_agent_tests
                        zorv_agent_serve_tool zorv_app_tests zorv-headless" \
        bash scripts/build.sh -DZORV_SANITIZE=ON -DZORV_BENCH=OFF -DZORV_DESKTOP=OFF -DZORV_BUILD_PAGE=OFF \
        "-DZORV_APP_TESTS_ONLY=$app_tests_only" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
fi
$run || exit 0
# Leaks of the process's lifetime singletons are not faults; everything else stops the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "${ZORV_JOBS:-$(nproc)}" --timeout 900 \
    -L '^(crypto|core|agent|app)$' -LE long
ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -R '^e2e\.test_headless_stop_storm$'
