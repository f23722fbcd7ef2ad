#pragma once
// The named vault last in use, kept as "last_vault" in "chrome.json" (both shells manage one).

#include <filesystem>
#include <optional>

#include "state/last_vault.hpp"

namespace zorv_app::chrome {

class ChromeLastVault final : public state::LastVaultMemory {
public:
    // `prefs` is the path of "chrome.json"; none: nothing is kept.
    explicit ChromeLastVault(std::optional<std::filesystem::path> prefs) : prefs_(std::move(prefs)) {}

    // The stored name under the preferences lock; none when empty, missing or unreadable.
    [[nodiscard]] std::optional<std::string> load() override;
    // A read-modify-write under the preferences lock; nothing is written when the file cannot be read
    // or already holds the name.
    void store(std::string_view name) override;

private:
    std::optional<std::filesystem::path> prefs_;
};

} // namespace zorv_app::chrome
