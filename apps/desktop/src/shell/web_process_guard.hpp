#pragma once
// The library that makes the page's web processes as closed to the user's other processes as the
// program itself (web_process_guard.c), and the folder WebKit loads it from.
//
// WebKit loads every module it finds in that folder into every web process it starts, so the folder
// must hold the guard and nothing else:
// - An installed program (`cmake --install`, the Debian package) has the guard in root's folder beside
//   it, <prefix>/lib/zorv/web-process/, and uses it when it runs from <prefix>/bin and that folder, the
//   library and every folder above them belong to root and no one else may write them: no process of
//   the user can put a module there.
// - Otherwise (a build tree, an install of the user's own) the program writes the copy it was built
//   with into "web-process" of its runtime directory, where any process of the user could add a
//   module; so the whole folder is checked before each web process starts: the guard alone, with the
//   bytes this build wrote, the user's own, mode 0500, one link, in a folder of the user's own with
//   mode 0700. That finds a module left there, but a module added and taken away again between that
//   check and WebKit's own look at the folder is not seen. Nothing here could close that: in these
//   layouts the user can change the program itself, and only the installed folder keeps the user's
//   other processes out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zorv_app::shell {

// The folder WebKit loads the guard from.
struct WebProcessGuard {
    std::filesystem::path folder;
    bool installed = false; // root's folder beside the installed program; else the user's own copy
};

// The library's bytes, as built with the program.
[[nodiscard]] std::span<const std::uint8_t> web_process_guard_library();

// The guard's file name in its folder.
[[nodiscard]] const char* web_process_guard_file_name() noexcept;

// Root's folder beside the program at `program` (<prefix>/bin/zorv): <prefix>/lib/zorv/web-process.
[[nodiscard]] std::filesystem::path installed_guard_folder(const std::filesystem::path& program);

// The guard for this run: root's folder beside `program` when it passes its check, else the library
// written (0500, replacing whatever file of that name is there) into "web-process" (0700) of the runtime
// directory `runtime_dir`. The text says why neither can be had.
[[nodiscard]] std::expected<WebProcessGuard, std::string>
prepare_web_process_guard(const std::filesystem::path& program,
                          const std::optional<std::filesystem::path>& runtime_dir);

// Whether the guard's folder holds the guard and nothing else, by the rule of its kind (above); the text
// says what is wrong, for the user. Run before each web process starts.
[[nodiscard]] std::expected<void, std::string> check_web_process_guard(const WebProcessGuard& guard);

} // namespace zorv_app::shell
