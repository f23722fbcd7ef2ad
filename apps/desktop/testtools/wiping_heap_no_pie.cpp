// The wiping heap in an executable built without PIE, where the address of a library's function as the
// executable sees it is the executable's own call stub: it must still find the C library's `malloc` in
// use, wipe a freed block and say nothing of freed memory not being wiped. Exits 0 when a freed block
// was wiped, 1 when its bytes are still there, 2 when this executable is position-independent after all
// (the check would prove nothing).

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Taken as plain addresses in code that is not position-independent: the executable's stubs.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

constexpr std::size_t block_size = 256;
constexpr unsigned char fill = 0xa5;

// Whether this executable is loaded at a fixed address (built without PIE).
bool fixed_address() {
    const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
    const auto count = static_cast<std::size_t>(::getauxval(AT_PHNUM));
    for (std::size_t i = 0; i < count; ++i) {
        if (phdr[i].p_type == PT_PHDR) return reinterpret_cast<std::uintptr_t>(phdr) == phdr[i].p_vaddr;
    }
    return false;
}

} // namespace

int main() {
    if (!fixed_address()) {
        std::puts("this executable is position-independent");
        return 2;
    }
    // The first free settles whose heap this is.
    release(allocate(1));
    auto* block = static_cast<unsigned char*>(allocate(block_size));
    std::memset(block, fill, block_size);
    release(block);
    // The freed block is still mapped (the heap keeps it); its bytes past the allocator's own two
    // words are read through a pointer the compiler cannot follow.
    unsigned char* volatile freed = block;
    std::size_t kept = 0;
    for (std::size_t i = 2 * sizeof(void*); i < block_size; ++i) kept += freed[i] == fill ? 1U : 0U;
    std::printf("%zu of %zu bytes of the freed block still hold what was written\n", kept,
                block_size - 2 * sizeof(void*));
    return kept == 0 ? 0 : 1;
}
