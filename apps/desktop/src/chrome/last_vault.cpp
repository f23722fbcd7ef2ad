#include "chrome/last_vault.hpp"

#include "chrome/chrome.hpp"

namespace zorv_app::chrome {

std::optional<std::string> ChromeLastVault::load() {
    if (!prefs_) return std::nullopt;
    std::lock_guard lock(prefs_lock());
    auto prefs = read_prefs(*prefs_);
    if (!prefs || prefs->last_vault.empty()) return std::nullopt;
    return std::move(prefs->last_vault);
}

void ChromeLastVault::store(std::string_view name) {
    if (!prefs_) return;
    std::lock_guard lock(prefs_lock());
    auto prefs = read_prefs(*prefs_);
    if (!prefs || prefs->last_vault == name) return;
    prefs->last_vault = std::string(name);
    [[maybe_unused]] const auto written = write_prefs(*prefs_, *prefs);
}

} // namespace zorv_app::chrome
