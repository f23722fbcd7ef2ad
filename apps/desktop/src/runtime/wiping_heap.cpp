// Replaces the global deallocation functions of a program that handles vault secrets: every heap
// block is wiped before it goes back to the allocator. The libraries this program hands request text
// to (the JSON parser's token buffers, the HTTP parser's header storage, standard strings grown while
// a request is read or an answer written) copy that text, passwords and revealed values among it,
// into blocks this program cannot give a zeroing allocator; without this, freed copies stay readable
// in the heap after lock. Linked into each executable as an object of its own (a replacement in a
// static library might not be picked up), never into the test programs.

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "zorv/crypto/secret.hpp"

// AddressSanitizer keeps its own allocator and checks that new pairs with delete; there the
// replacement stays out.
#if defined(__SANITIZE_ADDRESS__)
#define ZORV_KEEP_LIBRARY_DELETE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_KEEP_LIBRARY_DELETE 1
#endif
#endif

#ifndef ZORV_KEEP_LIBRARY_DELETE

namespace {

void wipe_and_free(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    zorv_crypto::secure_wipe(p, ::malloc_usable_size(p));
    std::free(p);
}

} // namespace

void operator delete(void* p) noexcept {
    wipe_and_free(p);
}
void operator delete[](void* p) noexcept {
    wipe_and_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    wipe_and_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    wipe_and_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    wipe_and_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    wipe_and_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    wipe_and_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    wipe_and_free(p);
}

#endif
