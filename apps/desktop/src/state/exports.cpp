// The vault as a file on disk: backup exclusion, and the copies the user exports (the sealed vault
// file, the grant log).

#include <array>
#include <climits>
#include <cstdlib>

#include "grants/export.hpp"
#include "items/id.hpp"
#include "platform/save_panel.hpp"
#include "state/app.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::state {

namespace fs = std::filesystem;
using error::IpcError;

namespace {

std::optional<fs::path> resolved_path(const fs::path& p) {
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

// Whether writing `destination` would write the vault file itself: canonical paths when both
// resolve, else the paths as given, component by component.
bool is_the_vault(const fs::path& vault, const fs::path& destination) {
    const auto a = resolved_path(vault);
    const auto b = resolved_path(destination);
    if (a && b) return *a == *b;
    return vault.lexically_normal() == destination.lexically_normal();
}

// The temporary sibling's bare name: the destination's name with its extension replaced, and a
// random suffix so that nothing planted under the plain name is ever opened.
std::string temp_name(const fs::path& destination, std::string_view extension) {
    std::array<std::uint8_t, 16> bytes{};
    zorv_crypto::rng::fill(bytes);
    fs::path name = destination.filename();
    name.replace_extension(extension);
    return name.string() + "." + items::render_id(bytes);
}

// An export goes where the user chose, /tmp or a shared folder included: the vault's own rule on its
// folder does not apply, and a link at the destination is replaced rather than followed.
std::expected<void, IpcError> write_through_sibling(const fs::path& destination, std::span<const std::uint8_t> bytes,
                                                    std::string_view extension) {
    auto written = zorv_core::storage::write_export(destination, bytes, temp_name(destination, extension));
    if (!written) {
        return std::unexpected(IpcError(IpcError::Storage, "write " + destination.filename().string() + ": " +
                                                               written.error().message));
    }
    return {};
}

bool valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<fs::path> parent_of(const std::optional<fs::path>& path) {
    if (!path || !path->has_parent_path()) return std::nullopt;
    return path->parent_path();
}

std::expected<grant_export::Format, IpcError> format_of(std::string_view text) {
    if (text == "csv") return grant_export::Format::Csv;
    if (text == "json") return grant_export::Format::Json;
    return std::unexpected(IpcError(IpcError::KindMismatch, "grant log format neither csv nor json"));
}

} // namespace

std::expected<bool, IpcError> ZorvApp::get_tmutil_exclusion() const {
    const auto path = vault_path();
    if (!path) return std::unexpected(IpcError::Storage);
    platform::NoBackupExclusion none;
    return ports_->backup_exclusion ? ports_->backup_exclusion->is_excluded(*path) : none.is_excluded(*path);
}

std::expected<void, IpcError> ZorvApp::set_tmutil_exclusion(bool excluded) const {
    const auto path = vault_path();
    if (!path) return std::unexpected(IpcError::Storage);
    platform::NoBackupExclusion none;
    return ports_->backup_exclusion ? ports_->backup_exclusion->set_excluded(*path, excluded)
                                    : none.set_excluded(*path, excluded);
}

std::expected<void, IpcError> ZorvApp::export_vault_to(const fs::path& destination) const {
    if (!is_unlocked()) return std::unexpected(IpcError::Locked);
    const auto path = vault_path();
    if (!path) return std::unexpected(IpcError::Storage);
    if (is_the_vault(*path, destination)) return {};
    // A save replaces the file whole, so this read is one complete version of it.
    const auto bytes = zorv_core::storage::read_sealed(*ports_->storage, *path);
    if (!bytes) {
        return std::unexpected(
            IpcError(IpcError::Storage, "read " + path->filename().string() + ": " + bytes.error().message));
    }
    return write_through_sibling(destination, *bytes, "zorv.tmp");
}

std::expected<bool, IpcError> ZorvApp::export_vault(const AppHandle& app) const {
    if (!is_unlocked()) return std::unexpected(IpcError::Locked);
    const auto path = vault_path();
    if (!path) return std::unexpected(IpcError::Storage);
    const std::string name = path->filename().string();
    const bool plain_name = !name.empty() && name != "." && name != ".." && valid_utf8(name);
    platform::save_panel::SavePanelRequest request{
        .suggested_name = plain_name ? name : std::string("vault.zorv"),
        .start_directory = parent_of(path),
        .labels = {.title = "Export vault",
                   .message = "Copies the encrypted vault file. It still opens only with your password.",
                   .prompt = "Export"}};
    const auto chosen = platform::save_panel::pick_save_path(app, std::move(request));
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return false;
    if (auto done = export_vault_to(**chosen); !done) return std::unexpected(done.error());
    return true;
}

std::expected<void, IpcError> ZorvApp::export_grant_log_to(const fs::path& destination, std::string_view format,
                                                           bool include_handles) const {
    const auto chosen_format = format_of(format);
    if (!chosen_format) return std::unexpected(chosen_format.error());
    const auto log = grant_log();
    if (!log) return std::unexpected(log.error());
    const std::string text = grant_export::render(*log, *chosen_format, include_handles);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    return write_through_sibling(destination, std::span(data, text.size()), "tmp");
}

std::expected<bool, IpcError> ZorvApp::export_grant_log(const AppHandle& app, std::string_view format,
                                                        bool include_handles) const {
    const auto chosen_format = format_of(format);
    if (!chosen_format) return std::unexpected(chosen_format.error());
    if (const auto log = grant_log(); !log) return std::unexpected(log.error());
    platform::save_panel::SavePanelRequest request{
        .suggested_name = *chosen_format == grant_export::Format::Csv ? "zorv-grant-log.csv" : "zorv-grant-log.json",
        .start_directory = parent_of(vault_path()),
        .labels = {.title = "Export grant log",
                   .message = "Writes grant-event metadata. Field values are never included.",
                   .prompt = "Export"}};
    const auto chosen = platform::save_panel::pick_save_path(app, std::move(request));
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return false;
    if (auto done = export_grant_log_to(**chosen, format, include_handles); !done) {
        return std::unexpected(done.error());
    }
    return true;
}

} // namespace zorv_app::state
