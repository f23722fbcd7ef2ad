// Opening the vault by password and installing the session.

#include <utility>

#include "state/app.hpp"
#include "state/steps.hpp"
#include "zorv/core/save.hpp"

namespace zorv_app::state {

std::expected<dto::VaultInfoDto, error::IpcError> ZorvApp::unlock(zorv_crypto::SecretString password) const {
    // A lock that runs while the keys are derived wins over this unlock.
    const std::uint64_t epoch = lock_epoch();
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::UnlockFailed); // the password wipes itself

    auto credential = zorv_core::unlock::Credential::password(password.view());
    // The credential holds the only copy from here on.
    zorv_crypto::secure_wipe(password.data(), password.capacity());
    password.clear();
    auto opened = runtime::join_blocking(
        runtime(),
        [this, path = *path,
         credential = std::move(credential)]() mutable -> std::expected<Session, error::IpcError> {
            auto held = hold_vault(path, error::IpcError::UnlockFailed);
            if (!held) {
                credential = zorv_core::unlock::Credential::password({});
                return std::unexpected(held.error());
            }
            auto session =
                zorv_core::save::Vault::open(*ports_->storage, path, credential, *ports_->unlock_work);
            credential = zorv_core::unlock::Credential::password({}); // wiped whatever the outcome
            if (!session) return std::unexpected(error::IpcError::UnlockFailed);
            session->keep(std::move(*held));
            return std::move(*session);
        },
        error::IpcError::UnlockFailed);
    if (!opened) return std::unexpected(opened.error());
    auto info = finish_open(std::move(*opened), OpenedBy::Credential, epoch);
    if (!info) return std::unexpected(error::IpcError::UnlockFailed);
    return *info;
}

std::expected<bool, error::IpcError> ZorvApp::check_share_hint(zorv_crypto::SecretString share) const {
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::UnlockFailed);
    const auto other_vault = zorv_core::save::Vault::check_share_hint(*ports_->storage, *path, share.view());
    if (!other_vault) return std::unexpected(error::IpcError::UnlockFailed);
    return *other_vault;
}

} // namespace zorv_app::state
