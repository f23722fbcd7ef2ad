#pragma once
// The library that makes the page's web processes as closed to the user's other processes as the
// program itself (web_process_guard.c): compiled into the program and written, at start, where WebKit
// loads it from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace zorv_app::shell {

// The library's bytes, as built with the program.
[[nodiscard]] std::span<const std::uint8_t> web_process_guard_library();

// Writes the library (0500) into "web-process" of the runtime directory `dir` (made 0700), replacing
// whatever file of that name is there; gives the folder for WebKit to load it from, or none when the
// folder or the file cannot be written.
[[nodiscard]] std::optional<std::filesystem::path> install_web_process_guard(const std::filesystem::path& dir);

} // namespace zorv_app::shell
