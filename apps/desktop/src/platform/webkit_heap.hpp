#pragma once
// WebKit's allocator on the C library's heap, in the window program. WebKit's own allocator never wipes
// what it takes back, so text pasted into the page (the message that carried it there) stayed readable
// in the program's memory after a lock. WebKit gives up its allocator for the C library's, whose freed
// blocks this program wipes, when one of its allocator variables is in the environment at its first
// use, which comes while the libraries are initialised, and no variable of the user's forces its own
// allocator back. No code of the program runs early enough to set the environment in place (the C
// library, initialised after the program's first entry point, takes back the environment it was started
// with), so the window program starts itself again with `Malloc=1` and without the overriding variables,
// once, unless it was started that way (its desktop entry and scripts/run.sh do). WebKit's own processes
// inherit that environment, and so does the program itself when it relaunches into an update; the
// commands it starts for the user (a browser, a file manager, a command given secrets) get an environment
// without `Malloc`.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_app::platform::webkit_heap {

// The variable WebKit's allocator reads, and the value the program gives it.
inline constexpr std::string_view VARIABLE = "Malloc";
inline constexpr std::string_view VALUE = "1";

// The variables WebKit reads before `Malloc` that keep its own allocator whatever `Malloc` says: its
// allocator's choice (bmalloc's Environment, in Debian 12's libjavascriptcoregtk-4.1 2.50) reads
// `WebKitMallocForceEnabled` first and keeps its own allocator when the value reads as a number other
// than 0. The program starts without any of them, whatever their value.
inline constexpr std::array<std::string_view, 1> OVERRIDES = {"WebKitMallocForceEnabled"};

// Before any library is initialised (an entry of .preinit_array, given that entry's arguments): when
// `envp` lacks `Malloc` or holds an overriding variable, replaces the process with the same program and
// arguments and the environment `restart_environment` gives; returns only when the environment is right
// already or the program could not be started again (then says why in one line on standard error, and
// WebKit may keep its own allocator). Either way it records that this process hosts WebKit, and the
// failure, for `read_status`.
void start_with_c_library_heap(char** argv, char** envp) noexcept;

// The environment the program starts again with, written into `out`, which has room for every entry of
// `envp` and two more: `envp` without the overriding variables, with `Malloc=1` added when it has no
// `Malloc`, null-terminated. Gives the number of entries written, or 0 (and `out` untouched) when `envp`
// is right as it is. Allocates nothing: it runs before the C library has started.
std::size_t restart_environment(char* const* envp, char** out) noexcept;

// Whether "NAME=value" is WebKit's allocator variable, which no command started for the user inherits.
[[nodiscard]] bool is_variable(std::string_view entry) noexcept;

// The process environment (null-terminated, for exec and posix_spawn) without WebKit's allocator
// variable; the strings are the environment's own, valid until it changes.
[[nodiscard]] std::vector<char*> user_environment();

// Which allocator WebKit runs on in this process, for Settings > Machine.
struct Status {
    bool hosted = false;        // the process hosts WebKit (the window program); nothing below applies otherwise
    bool own_allocator = false; // WebKit allocates from its own heap, which never wipes what it takes back
    std::string restart_error;  // the system's reason the program could not start itself again (empty: none)
    std::string override;       // the variable in the environment that keeps WebKit's allocator (empty: none)
};

// From what the process started with: whether it hosts WebKit, the error of a start again that failed
// (0: none), its environment, and WebKit's own answer when its library gives one (true: its own
// allocator). Without an answer the environment tells, by WebKit's rule: its own allocator unless
// `Malloc` is set and no overriding variable reads as a number other than 0.
[[nodiscard]] Status status_from(bool hosted, int restart_errno, char* const* env, std::optional<bool> webkit_own);

// This process's status: hosted when `start_with_c_library_heap` ran in it, WebKit's answer asked of the
// loaded library (`bmalloc::api::isEnabled`, exported by Debian's libjavascriptcoregtk) where it exists.
[[nodiscard]] Status read_status();

// What `webkit_heap` reports, where a shell puts something else than the process's own status (the
// headless shell's test control, to show the page each case).
class StatusSource {
public:
    virtual ~StatusSource() = default;
    [[nodiscard]] virtual Status status() const = 0;
};

} // namespace zorv_app::platform::webkit_heap
