// What wiping every freed heap block costs: the programs that hold vault secrets replace `free` and
// `realloc` (apps/desktop/src/runtime/wiping_heap.cpp), and this program links the same replacement.
// Each case runs twice, through the replacement ("wiping") and straight through the C library's own
// entry points ("library"), the floor of the same run.
//
// AllocFillFree: a block of the size is allocated, written whole (a block that is freed was used) and
// freed. GrowByDoubling: a buffer grows from 16 bytes to the size by doubling, each new half written,
// as the toolkit's growing strings and arrays do, then is freed.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
}

namespace {

struct Library {
    static void* allocate(std::size_t n) { return __libc_malloc(n); }
    static void* reallocate(void* p, std::size_t n) { return __libc_realloc(p, n); }
    static void release(void* p) { __libc_free(p); }
};

struct Wiping {
    static void* allocate(std::size_t n) { return std::malloc(n); }
    static void* reallocate(void* p, std::size_t n) { return std::realloc(p, n); }
    static void release(void* p) { std::free(p); }
};

template <class Heap> void AllocFillFree(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = Heap::allocate(size);
        if (p == nullptr) {
            state.SkipWithError("out of memory");
            return;
        }
        std::memset(p, 0x5a, size);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        Heap::release(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

template <class Heap> void GrowByDoubling(benchmark::State& state) {
    const auto final_size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::size_t size = 16;
        auto* p = static_cast<unsigned char*>(Heap::allocate(size));
        if (p == nullptr) {
            state.SkipWithError("out of memory");
            return;
        }
        std::memset(p, 0x5a, size);
        while (size < final_size) {
            auto* grown = static_cast<unsigned char*>(Heap::reallocate(p, size * 2));
            if (grown == nullptr) {
                Heap::release(p);
                state.SkipWithError("out of memory");
                return;
            }
            p = grown;
            std::memset(p + size, 0x5a, size);
            size *= 2;
        }
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        Heap::release(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 32 bytes to 1 MiB: the small blocks of the toolkit's objects, a clipboard text or an X reply of a few
// KiB, and large blocks near the size the C library starts mapping on their own (128 KiB at first).
BENCHMARK(AllocFillFree<Library>)->RangeMultiplier(8)->Range(32, 1 << 20);
BENCHMARK(AllocFillFree<Wiping>)->RangeMultiplier(8)->Range(32, 1 << 20);
BENCHMARK(GrowByDoubling<Library>)->RangeMultiplier(8)->Range(256, 1 << 20);
BENCHMARK(GrowByDoubling<Wiping>)->RangeMultiplier(8)->Range(256, 1 << 20);

} // namespace
