#pragma once
// WebKit's allocator on the C library's heap, in the window program. WebKit's own allocator never wipes
// what it takes back, so text pasted into the page (the message that carried it there) stayed readable
// in the program's memory after a lock. WebKit gives up its allocator for the C library's, whose freed
// blocks this program wipes, when one of its allocator variables is in the environment at its first
// use, which comes while the libraries are initialised. No code of the program runs early enough to set
// it in place (the C library, initialised after the program's first entry point, takes back the
// environment it was started with), so the window program starts itself again with the variable, once.
// WebKit's own processes inherit it, and so does the program itself when it relaunches into an update;
// the commands it starts for the user (a browser, a file manager, a command given secrets) get an
// environment without it.

#include <string_view>
#include <vector>

namespace zorv_app::runtime::webkit_heap {

// The variable WebKit's allocator reads, and the value the program gives it.
inline constexpr std::string_view VARIABLE = "Malloc";
inline constexpr std::string_view VALUE = "1";

// Before any library is initialised (an entry of .preinit_array, given that entry's arguments): when
// `envp` has no `Malloc`, replaces the process with the same program, arguments and environment plus
// `Malloc=1`; returns only when the variable is there already or the program could not be started
// again (then says why on standard error, and WebKit keeps its own allocator).
void start_with_c_library_heap(char** argv, char** envp) noexcept;

// Whether "NAME=value" is WebKit's allocator variable, which no command started for the user inherits.
[[nodiscard]] bool is_variable(std::string_view entry) noexcept;

// The process environment (null-terminated, for exec and posix_spawn) without WebKit's allocator
// variable; the strings are the environment's own, valid until it changes.
[[nodiscard]] std::vector<char*> user_environment();

} // namespace zorv_app::runtime::webkit_heap
