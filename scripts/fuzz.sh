#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 19 (older clang cannot compile libstdc++'s
# <expected>) and runs each for the given number of seconds (default 60) from its seed corpus. An input
# that takes longer than ZORV_FUZZ_INPUT_SECONDS (default 5) fails the run as a crash would, and so
# does one that raises the process's resident memory past ZORV_FUZZ_RSS_MB (default 1536) or asks for
# one block larger than ZORV_FUZZ_MALLOC_MB (default 128).
# Usage: fuzz.sh [seconds] [target...]   (no target: every target, one after the other)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/install-deps.sh clang-19 libclang-rt-19-dev
build_dir=${ZORV_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang-19 CXX=clang++-19 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZORV_FUZZ=ON -DZORV_TESTS=OFF -DZORV_BENCH=OFF
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
# Only the fuzz targets are built: the rest of the tree is not needed to fuzz.
cmake --build "$build_dir" -j "${ZORV_FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"
for name in "${targets[@]}"; do
    # New inputs the run finds go to the build tree; the committed seeds in fuzz/corpus/<name> stay small.
    corpus="$build_dir/corpus/$name"
    mkdir -p "$corpus"
    # A slow input is a finding like a crash: no single input may take more than a few seconds, and
    # inputs grow to 64 KiB, long enough for work that grows with the square of an input's length
    # (a reader searching back from every mark it meets) to pass that limit. So is a blow-up of
    # memory: the largest block any target needs is a 64 MiB inflated member (inflate::OUTPUT_CAP), and
    # a reader's whole work on 64 KiB stays far below the resident limit, sanitizers' own memory
    # included; a name copied into millions of records, or a node kept per byte, passes it.
    args=(-max_total_time="$seconds" -rss_limit_mb="${ZORV_FUZZ_RSS_MB:-1536}" -malloc_limit_mb="${ZORV_FUZZ_MALLOC_MB:-128}"
        -print_final_stats=1 -timeout="${ZORV_FUZZ_INPUT_SECONDS:-5}" -max_len=65536)
    [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
    # fuzz/<name>.seeds lists further fixture folders (one per line) that seed the corpus.
    seeds=()
    [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
    if [ -f "fuzz/$name.seeds" ]; then
        while read -r dir; do [ -n "$dir" ] && seeds+=("$dir"); done < "fuzz/$name.seeds"
    fi
    echo "== $name for ${seconds}s"
    "$build_dir/fuzz/$name" "${args[@]}" "$corpus" "${seeds[@]}"
done
