#include "zorv/crypto/secret.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_SECRET_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_SECRET_PLAIN_HEAP 1
#endif
#endif

namespace zorv_crypto {

void secure_wipe(void* p, std::size_t len) noexcept {
    if (p != nullptr && len != 0) {
        sodium_memzero(p, len);
    }
}

namespace {

#if defined(__x86_64__)
// Every vector register the processor has, to zero. They are all the caller's to lose across a call.
[[gnu::target("avx512f"), gnu::noinline]] void zero_upper_vector_registers() noexcept {
    // Where glibc's string functions keep what they copy on processors with AVX-512.
    asm volatile("vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
                 "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
                 "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
                 "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
                 "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
                 "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
                 "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
                 "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
                     : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
                       "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

[[gnu::target("avx"), gnu::noinline]] void zero_avx_registers() noexcept {
    asm volatile("vzeroall" ::
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                       "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

[[gnu::noinline]] void zero_sse_registers() noexcept {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
#endif

void zero_vector_registers() noexcept {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) zero_upper_vector_registers();
    if (__builtin_cpu_supports("avx")) {
        zero_avx_registers();
    } else {
        zero_sse_registers();
    }
#endif
}

} // namespace

void wipe_stack_below() noexcept {
    zero_vector_registers();
    sodium_stackzero(STACK_WIPE_BYTES);
}

namespace {

std::atomic<std::size_t> g_mapped{0};
std::atomic<std::size_t> g_locked{0};
std::atomic<std::size_t> g_fallbacks{0};
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void count_in(std::size_t bytes) noexcept {
    const std::size_t now = g_in_use.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void count_out(std::size_t bytes) noexcept {
    g_in_use.fetch_sub(bytes, std::memory_order_relaxed);
}

#ifndef ZORV_SECRET_PLAIN_HEAP

// Blocks of 16 bytes to 64 KiB come from chunks carved into one size each; larger ones get a mapping
// of their own. Chunks are kept for reuse, never unmapped: a request of some kilobytes (a pasted text,
// its answer) takes the blocks the one before it freed, where a mapping of its own was locked and then
// unmapped every time, the unmapping costing every processor a flush of its address cache. A size's
// first chunk is 64 KiB and each further one as large as all before it, up to 1 MiB: a large import's
// hundreds of thousands of records then cost a few dozen mappings instead of thousands, each lock of
// which waits for every processor to drain its page lists, and a size barely used still costs one
// small chunk.
constexpr std::size_t MIN_CLASS_SHIFT = 4;
constexpr std::size_t MAX_CLASS_SHIFT = 16;
constexpr std::size_t CLASS_COUNT = MAX_CLASS_SHIFT - MIN_CLASS_SHIFT + 1;
constexpr std::size_t FIRST_CHUNK_BYTES = 64 * 1024;
constexpr std::size_t MAX_CHUNK_BYTES = 1024 * 1024;

std::size_t page_size() noexcept {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// From this size on a mapping asks for huge pages (where the system gives them on request).
constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;

// A fresh mapping of `bytes` (whole pages). One of megabytes (a vault image, a payload, a file read
// whole) asks for huge pages: it is written whole as soon as it is made, and each page is faulted in
// on its first touch, 16,384 small pages for the image of the largest bucket. In a virtual machine
// that took from a third of a second to most of one, more than a whole save; its 32 huge pages take
// milliseconds. Such a mapping starts on a huge page's boundary, as only whole aligned huge pages are
// given: the system places a mapping of 4 MiB and a few bytes (a vault file of the 1 MiB bucket)
// anywhere, where it held one huge page at most, and its other 2 MiB faulted in by the small page
// took ten times as long as the whole of an aligned one. The mapping is made larger by a huge page
// and what lies before the boundary and after the end is given back at once.
void* map_pages(std::size_t bytes) {
    constexpr int PROT = PROT_READ | PROT_WRITE;
    constexpr int FLAGS = MAP_PRIVATE | MAP_ANONYMOUS;
    if (bytes < HUGE_PAGE_BYTES) {
        void* p = ::mmap(nullptr, bytes, PROT, FLAGS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    if (bytes > std::size_t(-1) - HUGE_PAGE_BYTES) throw std::bad_alloc();
    void* wide = ::mmap(nullptr, bytes + HUGE_PAGE_BYTES, PROT, FLAGS, -1, 0);
    if (wide == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(wide);
    const std::uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~std::uintptr_t{HUGE_PAGE_BYTES - 1};
    const std::size_t before = aligned - start;
    if (before != 0) ::munmap(wide, before);
    ::munmap(reinterpret_cast<void*>(aligned + bytes), HUGE_PAGE_BYTES - before);
    auto* p = reinterpret_cast<void*>(aligned);
    [[maybe_unused]] const int huge = ::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

// A fresh mapping, out of core dumps and locked in RAM when the limit allows; huge pages are asked for
// before the lock, which faults the pages in. They stay locked, out of core dumps, and are wiped before
// they are given back, as any other.
void* map_secret(std::size_t bytes) {
    void* p = map_pages(bytes);
    [[maybe_unused]] const int advised = ::madvise(p, bytes, MADV_DONTDUMP);
    if (::mlock(p, bytes) == 0) {
        g_locked += bytes;
    } else {
        // Over the memory-lock limit the block still works; it can only reach swap.
        ++g_fallbacks;
    }
    g_mapped += bytes;
    return p;
}

struct FreeBlock {
    FreeBlock* next;
};

class Arena {
public:
    void* allocate(std::size_t cls) {
        std::lock_guard held(mutex_);
        if (free_[cls] == nullptr) carve(cls);
        FreeBlock* block = free_[cls];
        free_[cls] = block->next;
        block->next = nullptr;
        return block;
    }
    void release(void* p, std::size_t cls) noexcept {
        std::lock_guard held(mutex_);
        auto* block = static_cast<FreeBlock*>(p);
        block->next = free_[cls];
        free_[cls] = block;
    }

private:
    void carve(std::size_t cls) {
        const std::size_t bytes = std::clamp(carved_[cls], FIRST_CHUNK_BYTES, MAX_CHUNK_BYTES);
        auto* chunk = static_cast<std::uint8_t*>(map_secret(bytes));
        carved_[cls] += bytes;
        const std::size_t block = std::size_t{1} << (cls + MIN_CLASS_SHIFT);
        for (std::size_t off = bytes; off >= block; off -= block) {
            auto* b = reinterpret_cast<FreeBlock*>(chunk + off - block);
            b->next = free_[cls];
            free_[cls] = b;
        }
    }

    std::mutex mutex_;
    std::array<FreeBlock*, CLASS_COUNT> free_{};
    std::array<std::size_t, CLASS_COUNT> carved_{}; // bytes mapped for each size so far
};

Arena& arena() {
    // Never destroyed: secrets held by static objects are given back after static destruction began.
    static Arena* const instance = new Arena;
    return *instance;
}

// The size class of a block of `bytes`, or CLASS_COUNT for a mapping of its own.
std::size_t class_of(std::size_t bytes, std::size_t align) noexcept {
    if (align > (std::size_t{1} << MAX_CLASS_SHIFT)) return CLASS_COUNT;
    std::size_t cls = 0;
    while (cls < CLASS_COUNT && (std::size_t{1} << (cls + MIN_CLASS_SHIFT)) < std::max(bytes, align)) ++cls;
    return cls;
}

std::size_t whole_pages(std::size_t bytes) noexcept {
    const std::size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

#endif

} // namespace

namespace detail {

#ifndef ZORV_SECRET_PLAIN_HEAP

void* secret_allocate(std::size_t bytes, std::size_t align) {
    if (bytes == 0) bytes = 1;
    const std::size_t cls = class_of(bytes, align);
    if (cls < CLASS_COUNT) {
        void* p = arena().allocate(cls);
        count_in(bytes);
        return p;
    }
    if (bytes > std::size_t(-1) - page_size()) throw std::bad_alloc();
    void* p = map_secret(whole_pages(bytes));
    count_in(bytes);
    return p;
}

void secret_deallocate(void* p, std::size_t bytes, std::size_t align) noexcept {
    if (p == nullptr) return;
    if (bytes == 0) bytes = 1;
    count_out(bytes);
    const std::size_t cls = class_of(bytes, align);
    if (cls < CLASS_COUNT) {
        secure_wipe(p, std::size_t{1} << (cls + MIN_CLASS_SHIFT));
        arena().release(p, cls);
        return;
    }
    const std::size_t mapped = whole_pages(bytes);
    secure_wipe(p, mapped);
    if (::munlock(p, mapped) == 0) g_locked -= std::min(g_locked.load(), mapped);
    ::munmap(p, mapped);
    g_mapped -= mapped;
}

void* pages_allocate(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > std::size_t(-1) - page_size()) throw std::bad_alloc();
    return map_pages(whole_pages(bytes));
}

void pages_deallocate(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    ::munmap(p, whole_pages(bytes == 0 ? 1 : bytes));
}

#else

// Under AddressSanitizer secret blocks stay on the instrumented heap, so that overflows and uses
// after release are still caught; dump exclusion and locking are skipped there. Plain pages do too.
void* secret_allocate(std::size_t bytes, std::size_t align) {
    void* p = ::operator new(bytes == 0 ? 1 : bytes, std::align_val_t(align));
    count_in(bytes);
    return p;
}

void secret_deallocate(void* p, std::size_t bytes, std::size_t align) noexcept {
    count_out(bytes);
    secure_wipe(p, bytes);
    ::operator delete(p, std::align_val_t(align));
}

void* pages_allocate(std::size_t bytes) {
    return ::operator new(bytes == 0 ? 1 : bytes);
}

void pages_deallocate(void* p, std::size_t) noexcept {
    ::operator delete(p);
}

#endif

} // namespace detail

SecretMemoryStats secret_memory_stats() noexcept {
    SecretMemoryStats stats;
    stats.mapped_bytes = g_mapped.load();
    stats.locked_bytes = g_locked.load();
    stats.lock_fallbacks = g_fallbacks.load();
    stats.in_use_bytes = g_in_use.load();
    stats.peak_in_use_bytes = g_peak.load();
#ifndef ZORV_SECRET_PLAIN_HEAP
    stats.dontdump = true;
#endif
    return stats;
}

void reset_secret_peak() noexcept {
    g_peak.store(g_in_use.load());
}

namespace {

// Whether the mapping that holds `p` carries `flag` among its VmFlags in /proc/self/smaps.
bool mapping_has_flag(const void* p, std::string_view flag) {
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo = 0;
        unsigned long hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
            inside = addr >= lo && addr < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            std::string each;
            while (flags >> each) {
                if (each == flag) return true;
            }
            return false;
        }
    }
    return false;
}

} // namespace

bool excluded_from_core_dumps(const void* p) {
    return mapping_has_flag(p, "dd");
}

bool asks_for_huge_pages(const void* p) {
    return mapping_has_flag(p, "hg");
}

} // namespace zorv_crypto
