#include "runtime/webkit_heap.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ; // NOLINT: the environment every child is given

namespace zorv_app::runtime::webkit_heap {

namespace {

// The entry added to the environment, with the NUL exec needs.
constexpr char ENTRY[] = "Malloc=1";
static_assert(std::string_view(ENTRY).substr(0, VARIABLE.size()) == VARIABLE && ENTRY[VARIABLE.size()] == '=' &&
              std::string_view(ENTRY).substr(VARIABLE.size() + 1) == VALUE);

} // namespace

void start_with_c_library_heap(char** argv, char** envp) noexcept {
    std::size_t count = 0;
    for (; envp != nullptr && envp[count] != nullptr; ++count) {
        if (is_variable(envp[count])) return;
    }
    // The program's own file by its name rather than "/proc/self/exe", whose last part would become the
    // process's name.
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    auto** env = n > 0 ? static_cast<char**>(std::calloc(count + 2, sizeof(char*))) : nullptr;
    if (env != nullptr) {
        path[n] = '\0';
        if (count > 0) std::memcpy(env, envp, count * sizeof(char*));
        env[count] = const_cast<char*>(ENTRY);
        ::execve(path, argv, env);
    }
    const int error = n <= 0 || env != nullptr ? errno : ENOMEM;
    std::fprintf(stderr, "zorv: cannot start again with WebKit on the C library's heap (%s): text pasted into "
                         "the page may outlive a lock\n",
                 std::strerror(error));
    std::free(env);
}

bool is_variable(std::string_view entry) noexcept {
    return entry.size() > VARIABLE.size() && entry.starts_with(VARIABLE) && entry[VARIABLE.size()] == '=';
}

std::vector<char*> user_environment() {
    std::vector<char*> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!is_variable(*e)) out.push_back(*e);
    }
    out.push_back(nullptr);
    return out;
}

} // namespace zorv_app::runtime::webkit_heap
