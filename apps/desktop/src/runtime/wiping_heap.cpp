// Replaces the C library's `free` and `realloc` in a program that handles vault secrets: every heap
// block is wiped before it goes back to the allocator. The libraries this program hands secrets to copy
// them into blocks this program cannot give a zeroing allocator: the JSON parser's token buffers, the
// HTTP parser's header storage, standard strings grown while a request is read or an answer written,
// and, in the window program, the toolkit's clipboard and selection buffers and the X library's replies
// (text pasted into the page passes through them). Without this, freed copies stay readable in the heap
// after lock. The C++ deallocation functions of the standard library call `free`, so they wipe too.
// In the window program WebKit allocates from the C library's heap too (platform/webkit_heap.hpp), so
// WebKit's blocks, the message that carries pasted text to the page among them, are wiped here as well.
//
// A definition in the executable comes first in the dynamic linker's search order, so every library
// (the C library itself among them) frees through these; the blocks themselves are still the C
// library's, given back through its own entry points. Linked into each executable as an object of its
// own (a replacement in a static library might not be picked up), never into the test programs.
//
// The C library's own checks stay in force. A block its per-thread cache already holds carries the
// cache's per-process key in its second word; the first two words of such a block (the cache's link and
// the key) are not wiped, so that a second `free` of it still ends the process with the library's
// "double free detected" rather than giving one block to two owners. The key is learnt from
// the library itself at the first `free`, before anything secret exists. Blocks the library would
// refuse (misaligned, of an impossible size, beyond the end of the main heap) go to it untouched too.
//
// When `malloc` is not the C library's (another allocator, or the library's own heap checker, was
// preloaded), the blocks are not the library's: `free` and `realloc` then stand aside and hand every
// block to the next definitions in the search order, and the program says once on standard error
// that freed memory is not wiped.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

using FreeFunction = void (*)(void*);
using ReallocFunction = void* (*)(void*, std::size_t);

enum class Heap : int {
    unknown,   // not yet found out (or being found out on this thread)
    library,   // `malloc` is the C library's: blocks are wiped
    preloaded, // another `malloc` comes first: every block goes to the next `free` and `realloc`
};

std::atomic<Heap> heap{Heap::unknown};
// The C library's per-process key of its per-thread cache (0: none learnt, the cache is off).
std::atomic<std::uint64_t> cache_key{0};
std::atomic<FreeFunction> next_free{nullptr};
std::atomic<ReallocFunction> next_realloc{nullptr};
// Set while this thread finds out whose heap it is: the dynamic linker may allocate and free while it
// looks symbols up, and those calls come back here.
thread_local bool finding_out = false;

// The C library's chunk layout (glibc): the size word in front of the block, with flags in its low
// three bits, and a chunk at least 32 bytes, 16-aligned.
constexpr std::uintptr_t chunk_flags = 7;
constexpr std::uintptr_t mapped_flag = 2;
constexpr std::uintptr_t other_arena_flag = 4;
constexpr std::size_t chunk_alignment = 16;
constexpr std::size_t min_chunk = 32;
constexpr std::size_t word = sizeof(std::uintptr_t);

std::uintptr_t word_at(const void* p, std::ptrdiff_t offset) noexcept {
    std::uintptr_t value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(p) + offset, sizeof value);
    return value;
}

// The key the C library writes into the second word of a block it puts in its per-thread cache, and
// clears when it hands the block out again. A fresh block of a small size class, marked, is freed and
// at once taken back: it comes back the same block, its second word was replaced on the way in and is
// clear on the way out, and two size classes agree on it. Anything else (the cache switched off by a
// tunable, the size's cache full) learns nothing, and every block is then wiped as before.
std::uint64_t learn_cache_key() noexcept {
    constexpr std::array<std::size_t, 4> sizes{24, 40, 56, 72};
    std::uint64_t agreed = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto* block = static_cast<unsigned char*>(__libc_malloc(sizes[i]));
        if (block == nullptr) return 0;
        const std::uint64_t mark = 0x5a17'c0de'0000'0000ULL + i;
        std::memcpy(block + word, &mark, sizeof mark);
        __libc_free(block);
        const std::uint64_t cached = word_at(block, word);
        auto* again = static_cast<unsigned char*>(__libc_malloc(sizes[i]));
        const bool cleared = again == block && word_at(block, word) == 0;
        __libc_free(again);
        if (!cleared || cached == mark || cached == 0) continue;
        if (agreed == cached) return cached;
        agreed = cached;
    }
    return 0;
}

void say_not_wiped() noexcept {
    const int saved = errno;
    std::array<char, 256> line{};
    std::size_t n = 0;
    const auto add = [&](std::string_view text) {
        const std::size_t take = text.size() < line.size() - n ? text.size() : line.size() - n;
        std::memcpy(line.data() + n, text.data(), take);
        n += take;
    };
    // The C library names the program only in its own initialiser, which runs after the early start
    // (where the heap first frees); the kernel's name of the process is there from exec.
    std::array<char, 32> comm{};
    std::string_view name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    if (name.empty()) {
        const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd >= 0 ? ::read(fd, comm.data(), comm.size()) : -1;
        if (fd >= 0) ::close(fd);
        name = got > 0 ? std::string_view(comm.data(), static_cast<std::size_t>(got)) : "zorv";
        if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    }
    add(name);
    add(": malloc is not the C library's (an allocator or heap checker was preloaded): "
        "freed heap memory is not wiped\n");
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), n);
    errno = saved;
}

// The version of the C library's allocator functions that programs are linked against. The library's
// own heap checker defines its functions under that version alone (not as the default), so an
// unversioned look-up never finds them.
#if defined(__x86_64__)
constexpr const char* allocator_version = "GLIBC_2.2.5";
#elif defined(__aarch64__)
constexpr const char* allocator_version = "GLIBC_2.17";
#else
constexpr const char* allocator_version = nullptr;
#endif

// The address a function of this program's references resolves to, kept from the compiler's view so
// that two of them are compared as the dynamic linker bound them.
template <class Function> void* bound_address(Function* function) noexcept {
    void* address = reinterpret_cast<void*>(function);
    asm volatile("" : "+r"(address));
    return address;
}

// The definitions that the address a reference of this program's was bound to may stand for. Where
// the address is a definition, that one. In an executable built without PIE, code that takes the
// address of a library's function is given one address for the whole process, the executable's own
// call stub (its symbol there is undefined, with the stub's address as its value); the definitions
// are then the first ones after the executable in the search order, of the version the program was
// linked against and of the default version: they may lie in different objects (another allocator
// defines `malloc` without a version, the C library's heap checker under that version alone), and
// the program's calls are bound to the one that comes first.
std::array<void*, 2> definitions_of(void* bound, const char* name) noexcept {
    Dl_info info{};
    void* entry = nullptr;
    if (::dladdr1(bound, &info, &entry, RTLD_DL_SYMENT) != 0 && entry != nullptr &&
        static_cast<const ElfW(Sym)*>(entry)->st_shndx != SHN_UNDEF && info.dli_saddr == bound)
        return {bound, nullptr};
    return {allocator_version != nullptr ? ::dlvsym(RTLD_NEXT, name, allocator_version) : nullptr,
            ::dlsym(RTLD_NEXT, name)};
}

// The object (its load address) that holds a definition.
const void* object_of(const void* definition) noexcept {
    Dl_info info{};
    return ::dladdr(definition, &info) != 0 ? info.dli_fbase : nullptr;
}

// The definition of `name` that comes after this program in the search order and lives in the same
// object as `allocator` (the `malloc` in use): that object's `free` and `realloc` take its blocks.
void* next_definition(const char* name, const void* allocator) noexcept {
    Dl_info owner{};
    const void* base = ::dladdr(allocator, &owner) != 0 ? owner.dli_fbase : nullptr;
    void* unversioned = ::dlsym(RTLD_NEXT, name);
    for (void* candidate :
         {unversioned,
          allocator_version != nullptr ? ::dlvsym(RTLD_NEXT, name, allocator_version) : nullptr}) {
        Dl_info found{};
        if (candidate != nullptr && ::dladdr(candidate, &found) != 0 && found.dli_fbase == base)
            return candidate;
    }
    return unversioned;
}

// Whose heap this is, found out once, at the first `free` or `realloc` (the dynamic linker's own
// frees come after every object is relocated, so the look-ups already work then): the object that
// defines the `malloc` this program's own calls are bound to is the C library, or another one. A call
// from inside the look-ups (the dynamic linker's bookkeeping) gets `unknown`.
Heap find_out() noexcept {
    const Heap known = heap.load(std::memory_order_acquire);
    if (known != Heap::unknown || finding_out) return known;
    finding_out = true;
    // The C library is the one object that defines `__libc_malloc`; every definition of `malloc`
    // that may come before its own lies in another object.
    const void* library = object_of(definitions_of(bound_address(&__libc_malloc), "__libc_malloc")[0]);
    void* in_use = nullptr;
    for (void* definition : definitions_of(bound_address(&::malloc), "malloc")) {
        if (in_use == nullptr && definition != nullptr && object_of(definition) != library)
            in_use = definition;
    }
    Heap found = Heap::library;
    if (library == nullptr || in_use != nullptr) {
        next_free.store(reinterpret_cast<FreeFunction>(next_definition("free", in_use)),
                        std::memory_order_relaxed);
        next_realloc.store(reinterpret_cast<ReallocFunction>(next_definition("realloc", in_use)),
                           std::memory_order_relaxed);
        found = Heap::preloaded;
    } else {
        cache_key.store(learn_cache_key(), std::memory_order_relaxed);
    }
    finding_out = false;
    Heap expected = Heap::unknown;
    if (heap.compare_exchange_strong(expected, found, std::memory_order_acq_rel) &&
        found == Heap::preloaded) {
        say_not_wiped();
    }
    return heap.load(std::memory_order_acquire);
}

// Whether a word of this process's memory can be read, asked of the kernel rather than by reading it.
bool readable(std::uintptr_t address) noexcept {
    std::uintptr_t value = 0;
    const iovec local{&value, sizeof value};
    const iovec remote{reinterpret_cast<void*>(address), sizeof value};
    const int saved = errno;
    const bool read = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == sizeof value;
    errno = saved;
    return read;
}

// What of a block is wiped before it goes back: the bytes [from, usable). None (usable 0) of a block the
// library would refuse (its own checks then end the process with its own message), of one it mapped on
// its own (that goes back to the kernel whole, and a realloc moves its pages rather than copying them),
// and of one its bins already hold (the library reports a usable size of 0 for it). Of a block that
// carries the cache's key, the first two words stay as they are: its link in the cache and the key,
// which the library's check looks for. (A block handed out again from the library's other free lists
// may still carry a key a finished thread's cache left there, if its owner never wrote that word; its
// first word is then left too.)
struct Wipe {
    std::size_t from = 0;
    std::size_t usable = 0;
};

Wipe wipe_of(void* p) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t chunk = address - 2 * word;
    const std::uintptr_t size_word = word_at(p, -static_cast<std::ptrdiff_t>(word));
    const std::uintptr_t size = size_word & ~chunk_flags;
    if (address % chunk_alignment != 0 || size < min_chunk || size % chunk_alignment != 0 || chunk > -size) {
        return {};
    }
    if ((size_word & mapped_flag) != 0) return {};
    // The usable size is read from the next chunk's header. A block that claims the main heap and whose
    // next header would lie past that heap's end is its top, or beyond it: one freed already (the
    // library says "double free or corruption"). So is a block that went back into the top of a
    // thread's heap (the top carries no flag of its heap): above the main heap, where only a main heap
    // that could not grow in place has blocks, its next header is read only when it can be.
    if ((size_word & other_arena_flag) == 0) {
        const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
        const std::uintptr_t next_size = chunk + size + word;
        if (chunk < end ? next_size + word > end : !readable(next_size)) return {};
    }
    const std::uint64_t key = cache_key.load(std::memory_order_relaxed);
    const bool cached = key != 0 && word_at(p, word) == key;
    return {cached ? 2 * word : 0, ::malloc_usable_size(p)};
}

void wipe_and_free(void* p, const Wipe& wipe) noexcept {
    if (wipe.usable > wipe.from)
        zorv_crypto::secure_wipe(static_cast<unsigned char*>(p) + wipe.from, wipe.usable - wipe.from);
    __libc_free(p);
}

} // namespace

extern "C" void free(void* p) noexcept {
    if (p == nullptr) return;
    switch (find_out()) {
    case Heap::library:
        wipe_and_free(p, wipe_of(p));
        return;
    case Heap::preloaded:
        next_free.load(std::memory_order_relaxed)(p);
        return;
    case Heap::unknown:
        // Freed by the look-up itself, before it is known whose block this is: left where it is.
        return;
    }
}

// The C library's realloc frees the old block (or the tail cut off a shrunk one) inside the library,
// out of reach of `free` above: here a block that must grow, or shrink to less than half, is copied
// into a new one and the old one is wiped and freed. A block that shrinks a little keeps its size.
extern "C" void* realloc(void* p, std::size_t size) noexcept {
    switch (find_out()) {
    case Heap::library:
        break;
    case Heap::preloaded:
        return next_realloc.load(std::memory_order_relaxed)(p, size);
    case Heap::unknown:
        return nullptr;
    }
    if (p == nullptr) {
        return __libc_malloc(size);
    }
    const Wipe wipe = wipe_of(p);
    if (size == 0) {
        wipe_and_free(p, wipe);
        return nullptr;
    }
    if (wipe.usable == 0) {
        return __libc_realloc(p, size);
    }
    if (size <= wipe.usable && size >= wipe.usable / 2) {
        return p;
    }
    void* moved = __libc_malloc(size);
    if (moved == nullptr) {
        return nullptr; // the old block stays as it was, as realloc promises
    }
    std::memcpy(moved, p, size < wipe.usable ? size : wipe.usable);
    wipe_and_free(p, wipe);
    return moved;
}

#endif
