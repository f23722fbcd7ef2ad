#pragma once
// The installed program's layout, which an update switches atomically:
//
//     <root>/versions/<version>/zorv     one directory per installed version (the executable, 0755)
//     <root>/current -> versions/<v>     the version that starts; a symbolic link replaced by rename
//
// A new version is written into "versions/<version>.partial-<random>", flushed, renamed into place,
// and only then does "current" change. The version it replaced stays; older ones are removed.
// A program that was not started from such a layout (a build tree, a distribution package) cannot be
// updated this way and never touches the files it runs from.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/install_error.hpp"

namespace zorv_app::update {

inline constexpr std::string_view executable_name = "zorv";

// The root of the layout `executable` was started from: its path must read
// <root>/versions/<v>/zorv with <root>/current a symbolic link. None otherwise.
[[nodiscard]] std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& executable);
// The same for the running program (/proc/self/exe).
[[nodiscard]] std::optional<std::filesystem::path> running_install_root();

// Whether `root` holds a layout (a "current" link into "versions"); a version text that could escape
// "versions" is refused by every step that takes one.
[[nodiscard]] bool is_install_root(const std::filesystem::path& root);
[[nodiscard]] bool is_safe_version_name(std::string_view version) noexcept;

// A package being written: a private partial directory with the executable open for writing. Dropping
// it before `commit` removes the directory and what it holds.
class StagedVersion {
public:
    [[nodiscard]] static std::expected<StagedVersion, InstallError> begin(const std::filesystem::path& root,
                                                                          std::string_view version);
    StagedVersion(StagedVersion&& other) noexcept;
    StagedVersion& operator=(StagedVersion&&) = delete;
    ~StagedVersion();

    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
    // Flushes and closes the executable; its path for verification.
    [[nodiscard]] std::expected<std::filesystem::path, InstallError> finish();
    // Renames the partial directory to "versions/<version>", points "current" at it and removes every
    // version but it and the one "current" named before.
    [[nodiscard]] std::expected<void, InstallError> commit();

private:
    StagedVersion(std::filesystem::path root, std::string version, std::filesystem::path partial, int fd);
    void discard() noexcept;
    std::filesystem::path root_;
    std::string version_;
    std::filesystem::path partial_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace zorv_app::update
