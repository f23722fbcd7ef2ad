// Replaces the C library's `free` and `realloc` in a program that handles vault secrets: every heap
// block is wiped before it goes back to the allocator. The libraries this program hands secrets to copy
// them into blocks this program cannot give a zeroing allocator: the JSON parser's token buffers, the
// HTTP parser's header storage, standard strings grown while a request is read or an answer written,
// and, in the window program, the toolkit's clipboard and selection buffers and the X library's replies
// (text pasted into the page passes through them). Without this, freed copies stay readable in the heap
// after lock. The C++ deallocation functions of the standard library call `free`, so they wipe too.
// WebKit's own allocator in the window program is left as it is: made to fall back on the C library's
// (and so on these), the program crashed in WebKit's string hashing, reading a string whose block had
// gone back and been wiped.
//
// A definition in the executable comes first in the dynamic linker's search order, so every library
// (the C library itself among them) frees through these; the blocks themselves are still the C
// library's, given back through its own entry points. Linked into each executable as an object of its
// own (a replacement in a static library might not be picked up), never into the test programs.

#include <malloc.h>

#include <cstddef>
#include <cstring>

#include "zorv/crypto/secret.hpp"

// The sanitizers keep allocators of their own and intercept `free` themselves; there the replacement
// stays out (their builds skip the memory searches).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORV_KEEP_LIBRARY_FREE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORV_KEEP_LIBRARY_FREE 1
#endif
#endif

#ifndef ZORV_KEEP_LIBRARY_FREE

// The C library's own entry points, which the replacements hand the blocks to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
}

namespace {

// A block the C library mapped on its own (a large one) goes back to the kernel whole when freed, and
// a realloc moves its pages rather than copying them: neither leaves its bytes in this process. The
// flag is bit 1 of the size word in front of the block.
bool mapped_on_its_own(void* p) noexcept {
    std::size_t size_word = 0;
    std::memcpy(&size_word, static_cast<const unsigned char*>(p) - sizeof size_word, sizeof size_word);
    return (size_word & 2U) != 0;
}

void wipe_and_free(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    if (!mapped_on_its_own(p)) {
        zorv_crypto::secure_wipe(p, ::malloc_usable_size(p));
    }
    __libc_free(p);
}

} // namespace

extern "C" void free(void* p) noexcept {
    wipe_and_free(p);
}

// The C library's realloc frees the old block (or the tail cut off a shrunk one) inside the library,
// out of reach of `free` above: here a block that must grow, or shrink to less than half, is copied
// into a new one and the old one is wiped and freed. A block that shrinks a little keeps its size.
extern "C" void* realloc(void* p, std::size_t size) noexcept {
    if (p == nullptr) {
        return __libc_malloc(size);
    }
    if (size == 0) {
        wipe_and_free(p);
        return nullptr;
    }
    if (mapped_on_its_own(p)) {
        return __libc_realloc(p, size);
    }
    const std::size_t usable = ::malloc_usable_size(p);
    if (size <= usable && size >= usable / 2) {
        return p;
    }
    void* moved = __libc_malloc(size);
    if (moved == nullptr) {
        return nullptr; // the old block stays as it was, as realloc promises
    }
    std::memcpy(moved, p, size < usable ? size : usable);
    wipe_and_free(p);
    return moved;
}

#endif
