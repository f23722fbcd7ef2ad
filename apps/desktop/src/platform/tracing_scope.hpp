#pragma once
// What the kernel lets the user's other processes do to this program by tracing: Yama's ptrace_scope.
// Where tracing is unrestricted, a process of the user that is running when the program starts can hold
// it from its exec, before any defence of its own exists (base/process_guard.hpp only notices a plain
// tracer), and one that opens its /proc/PID/mem while it is still dumpable keeps that descriptor and reads
// its memory for as long as it runs; scope 1 leaves that to the program's own ancestors, 2 to root, 3 to
// no one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_handle.hpp"

namespace zorv_app::platform {

enum class TracingLevel {
    Unrestricted, // scope 0, or no Yama at all: any process of the user
    Ancestors,    // scope 1: the program's own ancestors (the shell that started it)
    AdminOnly,    // scope 2: root, or a process with CAP_SYS_PTRACE
    None,         // scope 3: no process at all
    Unknown,      // the setting could not be read, or holds something else
};

struct TracingScope {
    bool yama = false;        // the kernel runs Yama (its setting exists)
    std::optional<int> scope; // the setting, when it could be read
    TracingLevel level = TracingLevel::Unknown;
};

inline constexpr const char* ptrace_scope_file = "/proc/sys/kernel/yama/ptrace_scope";

// From the setting's text; none: there is no such file (the kernel runs no Yama).
[[nodiscard]] TracingScope tracing_scope_from(std::optional<std::string_view> text);
// Read from `file`: a missing one is no Yama, an unreadable one is Unknown.
[[nodiscard]] TracingScope read_tracing_scope(const std::filesystem::path& file = ptrace_scope_file);
[[nodiscard]] std::string_view level_name(TracingLevel level) noexcept;

// Where the program learns the setting: the kernel's file, unless the application handle manages a
// reader (the headless shell's stand-in, which its tests set).
class TracingScopeReader {
public:
    virtual ~TracingScopeReader() = default;
    [[nodiscard]] virtual TracingScope read() const = 0;
};
// The managed reader's answer, or the kernel's file read.
[[nodiscard]] TracingScope tracing_scope(const AppHandle& app);

// The commands that restrict tracing to the program's ancestors (scope 1): for now, and kept across a
// restart. The user runs them; the program changes nothing.
struct TracingCommands {
    std::string now;
    std::string keep;
};
[[nodiscard]] TracingCommands restrict_tracing_commands();

} // namespace zorv_app::platform
