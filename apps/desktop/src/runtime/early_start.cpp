// The first thing each program that holds vault secrets does, before any library is initialised: it
// makes itself not dumpable, checks that this took and that no process traces it, and forks the KeePass
// key-derivation service. A process of the user that traced it from its exec (where tracing is not
// restricted) could have kept the first request from taking effect and let go: the check sees the process
// still dumpable, and its refusal stays for `main` to say. Linked into each executable as
// an object of its own (an entry of .preinit_array, which only an executable may have; in a static
// library it would be left out), never into the test programs.
//
// It cannot wait for `main`: by then the libraries' initialisers have run, and in the window program
// WebKit's JavaScript engine has started a thread of its own, after which a forked service could only
// make system calls. Here the process has one thread, and the service forked from it never runs a
// library's initialiser either. `main` still calls both again: the calls answer what was done here,
// and `main` reports a refusal.

#include <cstdlib>

#include "import/kdf_child.hpp"
#include "base/process_guard.hpp"

namespace {

void start_early(int /*argc*/, char** /*argv*/, char** /*envp*/) noexcept {
    if (!zorv_app::base::protect_process().empty()) return; // `main` says why and ends
    // The wiping heap settles at its first free whether it wipes (and, beside a preloaded allocator,
    // says once that it does not). Settled here, the service inherits the choice rather than making it
    // again and saying it a second time under the name it has taken since.
    void* volatile first = std::malloc(1);
    std::free(first);
    [[maybe_unused]] const std::string failed = zorv_app::import::kdf_child::start_service();
}

} // namespace

__attribute__((section(".preinit_array"), used)) void (*const zorv_start_early)(int, char**, char**) = &start_early;
