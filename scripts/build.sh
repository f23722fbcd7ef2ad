#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (or $ZORV_BUILD_DIR); with ZORV_BUILD_TARGETS set
# (a space-separated list) only those targets and what they need. ZORV_JOBS caps the parallel jobs
# (default: one per core). Under CI=true warnings are errors and debug information is line tables only.
# ZORV_UPDATE_ENDPOINT and ZORV_UPDATE_PUBKEY give the program its release feed (both, or the build has
# none and checks for no updates).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZORV_BUILD_DIR:-build}
werror=OFF
ci_flags=()
if [ "${CI:-}" = "true" ]; then
    werror=ON
    # Line tables only, where a developer's build has full debug information: the same code and the
    # same warnings (debug information changes neither), source lines in a crash's backtrace, and about
    # a third less compile time, most of it writing the types and variables out. A caller's own flags
    # (the sanitizer build's) come after these and win.
    ci_flags=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${ZORV_BUILD_TYPE:-RelWithDebInfo} -DZORV_WERROR=$werror \
    "-DZORV_UPDATE_ENDPOINT=${ZORV_UPDATE_ENDPOINT:-}" "-DZORV_UPDATE_PUBKEY=${ZORV_UPDATE_PUBKEY:-}" \
    "${ci_flags[@]}" "$@"
jobs=${ZORV_JOBS:-$(nproc)}
# A Beast/OpenSSL translation unit needs about half a gigabyte; keep the job count within memory.
mem_jobs=$(( $(awk '/MemAvailable/ {print int($2/1024/1024)}' /proc/meminfo) ))
[ "$mem_jobs" -lt 1 ] && mem_jobs=1
[ "$jobs" -gt "$mem_jobs" ] && jobs=$mem_jobs
targets=()
for target in ${ZORV_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
