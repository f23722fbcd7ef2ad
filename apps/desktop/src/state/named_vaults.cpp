// The named inner vaults of the open session: list, select, re-select after an unlock, add, rename.

#include <utility>

#include "state/answer.hpp"
#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"

namespace zorv_app::state {

using error::IpcError;

Answer<std::vector<VaultSummary>> ZorvApp::list_named_vaults() const {
    return detail::read_session(*session_, [](const Session& s) -> Answer<std::vector<VaultSummary>> {
        return steps::list_vaults(s);
    });
}

Answer<VaultSummary> ZorvApp::select_named_vault(std::string_view query) const {
    Answer<VaultSummary> selected;
    {
        WriterHold held(session_->writer, session_->mutex);
        if (!session_->session) return std::unexpected(IpcError::Locked);
        selected = steps::select_vault(*session_->session, query);
        session_->changed();
    }
    if (selected) items_changed();
    return selected;
}

void ZorvApp::restore_last_vault(std::string_view name) const {
    if (name.empty()) return;
    WriterHold held(session_->writer, session_->mutex);
    if (!session_->session) return;
    if (steps::find_vaults(*session_->session, name).size() != 1) return;
    [[maybe_unused]] const auto ignored = steps::select_vault(*session_->session, name);
    session_->changed();
}

Answer<VaultSummary> ZorvApp::add_named_vault_blocking(const std::optional<std::filesystem::path>& path,
                                                       std::string_view name, bool listed) const {
    return detail::change_and_save(*session_, path, *ports_->storage,
                                   [&](Session& s) { return steps::add_vault(s, name, listed); });
}

Answer<VaultSummary> ZorvApp::rename_named_vault_blocking(const std::optional<std::filesystem::path>& path,
                                                          std::string_view name,
                                                          std::string_view new_name) const {
    return detail::change_and_save(*session_, path, *ports_->storage,
                                   [&](Session& s) { return steps::rename_vault(s, name, new_name); });
}

Answer<VaultSummary> ZorvApp::add_named_vault(std::string name, bool listed) const {
    return detail::run_change(
        *this,
        [this, path = vault_path(), name = std::move(name), listed] {
            return add_named_vault_blocking(path, name, listed);
        },
        detail::Announce::ItemsChanged);
}

Answer<VaultSummary> ZorvApp::rename_named_vault(std::string name, std::string new_name) const {
    return detail::run_change(
        *this,
        [this, path = vault_path(), name = std::move(name), new_name = std::move(new_name)] {
            return rename_named_vault_blocking(path, name, new_name);
        },
        detail::Announce::ItemsChanged);
}

} // namespace zorv_app::state
