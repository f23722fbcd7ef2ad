// Replaces the C library's `free` and `realloc` in a program that handles vault secrets: every heap
// block is wiped before it goes back to the allocator. The libraries this program hands secrets to copy
// them into blocks this program cannot give a zeroing allocator: the JSON parser's token buffers, the
// HTTP parser's header storage, standard strings grown while a request is read or an answer written,
// and, in the window program, the toolkit's clipboard and selection buffers, the X library's replies and
// WebKit's strings and messages (text pasted into the page passes through all of them). Without this,
// freed copies stay readable in the heap after lock. The C++ deallocation functions of the standard
// library call `free`, so they wipe too.
//
// A definition in the executable comes first in the dynamic linker's search order, so every library
// (the C library itself among them) frees through these; the blocks themselves are still the C
// library's, given back through its own entry points. WebKit brings an allocator of its own, which is
// made to use the C library's in this process (below, `getenv`). Linked into each executable as an
// object of its own (a replacement in a static library might not be picked up), never into the test
// programs.

#include <malloc.h>
#include <unistd.h>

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

// WebKit's allocator gives way to the C library's, whose blocks `free` above wipes, when it finds one
// of a list of allocator debugging variables set (MallocScribble among them). It asks while the
// libraries are initialised, before `main` and before this program could set anything, so this `getenv`
// answers that one name as set when the environment lacks it. The environment itself is left alone: the
// processes WebKit starts (the page's, ended at every lock, and the network process) get it as it is
// and keep their allocator. Every name, that one included when it is set, is looked up as the C
// library's `getenv` does it, a walk of `environ` without a lock; the library's own callers
// (`secure_getenv` among them) reach its `getenv` directly and never come here.
extern "C" char* getenv(const char* name) noexcept {
    if (*name == '\0') {
        return nullptr;
    }
    if (environ != nullptr) {
        const std::size_t length = std::strlen(name);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
                return *entry + length + 1;
            }
        }
    }
    static char set[] = "1";
    return std::strcmp(name, "MallocScribble") == 0 ? set : nullptr;
}

#endif
