// The window program's first step, before its early start: WebKit's allocator is put on the C library's
// heap (platform/webkit_heap.hpp says why and how). An entry of .preinit_array of its own, linked into
// the executables that host WebKit only (the headless shell has none), ahead of the early start's, so
// that the process the program may replace here has not yet forked the key-derivation service or
// protected itself; the one it starts does both.

#include "platform/webkit_heap.hpp"

namespace {

void put_webkit_on_the_c_library_heap(int /*argc*/, char** argv, char** envp) noexcept {
    zorv_app::platform::webkit_heap::start_with_c_library_heap(argv, envp);
}

} // namespace

__attribute__((section(".preinit_array"), used)) void (*const zorv_webkit_heap_start)(int, char**, char**) =
    &put_webkit_on_the_c_library_heap;
