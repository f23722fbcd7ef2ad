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

// Blocks of 16 bytes to 4 KiB come from 64 KiB chunks carved into one size each; larger ones get a
// mapping of their own. Chunks are kept for reuse, never unmapped.
constexpr std::size_t MIN_CLASS_SHIFT = 4;
constexpr std::size_t MAX_CLASS_SHIFT = 12;
constexpr std::size_t CLASS_COUNT = MAX_CLASS_SHIFT - MIN_CLASS_SHIFT + 1;
constexpr std::size_t CHUNK_BYTES = 64 * 1024;

std::size_t page_size() noexcept {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// A fresh mapping, out of core dumps and locked in RAM when the limit allows.
void* map_secret(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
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
        auto* chunk = static_cast<std::uint8_t*>(map_secret(CHUNK_BYTES));
        const std::size_t block = std::size_t{1} << (cls + MIN_CLASS_SHIFT);
        for (std::size_t off = CHUNK_BYTES; off >= block; off -= block) {
            auto* b = reinterpret_cast<FreeBlock*>(chunk + off - block);
            b->next = free_[cls];
            free_[cls] = b;
        }
    }

    std::mutex mutex_;
    std::array<FreeBlock*, CLASS_COUNT> free_{};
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

#else

// Under AddressSanitizer secret blocks stay on the instrumented heap, so that overflows and uses
// after release are still caught; dump exclusion and locking are skipped there.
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

bool excluded_from_core_dumps(const void* p) {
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
            std::string flag;
            while (flags >> flag) {
                if (flag == "dd") return true;
            }
            return false;
        }
    }
    return false;
}

} // namespace zorv_crypto
