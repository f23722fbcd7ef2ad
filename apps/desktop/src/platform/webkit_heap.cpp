#include "platform/webkit_heap.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ; // NOLINT: the environment every child is given

namespace zorv_app::platform::webkit_heap {

namespace {

// The entry added to the environment, with the NUL exec needs.
constexpr char ENTRY[] = "Malloc=1";
static_assert(std::string_view(ENTRY).substr(0, VARIABLE.size()) == VARIABLE && ENTRY[VARIABLE.size()] == '=' &&
              std::string_view(ENTRY).substr(VARIABLE.size() + 1) == VALUE);

// WebKit's own answer, `bool bmalloc::api::isEnabled(bmalloc::HeapKind)`: true while its own allocator
// serves (the heap kind, an enumeration, is not looked at).
constexpr char WEBKIT_ASKS[] = "_ZN7bmalloc3api9isEnabledENS_8HeapKindE";

// What the start recorded, before the program's own initialisers run (set in .preinit_array, so nothing
// may construct them again later).
constinit bool heap_start_ran = false;
constinit int heap_start_error = 0;

// The value of "NAME=value" when NAME is `name`.
std::optional<std::string_view> entry_value(std::string_view entry, std::string_view name) noexcept {
    if (entry.size() <= name.size() || !entry.starts_with(name) || entry[name.size()] != '=') return std::nullopt;
    return entry.substr(name.size() + 1);
}

bool is_override(std::string_view entry) noexcept {
    for (const std::string_view name : OVERRIDES) {
        if (entry_value(entry, name)) return true;
    }
    return false;
}

} // namespace

std::size_t restart_environment(char* const* envp, char** out) noexcept {
    bool has_variable = false;
    bool overridden = false;
    for (std::size_t i = 0; envp != nullptr && envp[i] != nullptr; ++i) {
        has_variable = has_variable || is_variable(envp[i]);
        overridden = overridden || is_override(envp[i]);
    }
    if (has_variable && !overridden) return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; envp != nullptr && envp[i] != nullptr; ++i) {
        if (!is_override(envp[i])) out[n++] = envp[i];
    }
    if (!has_variable) out[n++] = const_cast<char*>(ENTRY);
    out[n] = nullptr;
    return n;
}

void start_with_c_library_heap(char** argv, char** envp) noexcept {
    heap_start_ran = true;
    std::size_t count = 0;
    while (envp != nullptr && envp[count] != nullptr) ++count;
    auto** env = static_cast<char**>(std::calloc(count + 2, sizeof(char*)));
    if (env == nullptr) {
        heap_start_error = ENOMEM;
    } else if (restart_environment(envp, env) == 0) {
        std::free(env);
        return;
    } else {
        // The program's own file by its name rather than "/proc/self/exe", whose last part would become
        // the process's name.
        char path[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (n > 0) {
            path[n] = '\0';
            ::execve(path, argv, env);
        }
        heap_start_error = n == 0 ? ENOENT : errno;
        std::free(env);
    }
    std::fprintf(stderr, "zorv: cannot start again with WebKit on the C library's heap (%s): text pasted into "
                         "the page may outlive a lock\n",
                 std::strerror(heap_start_error));
}

bool is_variable(std::string_view entry) noexcept { return entry_value(entry, VARIABLE).has_value(); }

std::vector<char*> user_environment() {
    std::vector<char*> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!is_variable(*e)) out.push_back(*e);
    }
    out.push_back(nullptr);
    return out;
}

Status status_from(bool hosted, int restart_errno, char* const* env, std::optional<bool> webkit_own) {
    Status out;
    out.hosted = hosted;
    if (!hosted) return out;
    bool has_variable = false;
    for (std::size_t i = 0; env != nullptr && env[i] != nullptr; ++i) {
        const std::string_view entry(env[i]);
        has_variable = has_variable || is_variable(entry);
        for (const std::string_view name : OVERRIDES) {
            // WebKit's reading of the value: a decimal number, 0 when there is none.
            const auto value = entry_value(entry, name);
            if (value && out.override.empty() && std::strtol(std::string(*value).c_str(), nullptr, 10) != 0)
                out.override = std::string(name);
        }
    }
    out.own_allocator = webkit_own.value_or(!has_variable || !out.override.empty());
    if (restart_errno != 0) out.restart_error = std::strerror(restart_errno);
    return out;
}

Status read_status() {
    std::optional<bool> webkit_own;
    if (heap_start_ran) {
        if (void* asks = ::dlsym(RTLD_DEFAULT, WEBKIT_ASKS); asks != nullptr)
            webkit_own = reinterpret_cast<bool (*)(int)>(asks)(0);
    }
    return status_from(heap_start_ran, heap_start_error, environ, webkit_own);
}

} // namespace zorv_app::platform::webkit_heap
