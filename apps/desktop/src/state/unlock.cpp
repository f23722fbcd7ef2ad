// Opening the vault by password and installing the session.

#include <utility>

#include "state/app.hpp"
#include "state/steps.hpp"
#include "zorv/core/save.hpp"

namespace zorv_app::state {

namespace {

struct Opened {
    Session session;
    dto::VaultInfoDto info;
};

runtime::Task<std::expected<dto::VaultInfoDto, error::IpcError>> unlock_task(ZorvApp app,
                                                                               zorv_crypto::SecretString password) {
    using Result = std::expected<dto::VaultInfoDto, error::IpcError>;
    // A lock that runs while the keys are derived wins over this unlock.
    const std::uint64_t epoch = app.lock_epoch();
    const auto path = app.vault_path();
    if (!path) co_return Result(std::unexpect, error::IpcError::UnlockFailed); // the password is wiped on return

    auto credential = zorv_core::unlock::Credential::password(password.view());
    // The credential holds the only copy from here on.
    zorv_crypto::secure_wipe(password.data(), password.capacity());
    password.clear();
    // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
    auto job = [path = *path, credential = std::move(credential),
                ports = app.ports()]() mutable -> std::expected<Opened, error::IpcError> {
        auto session = zorv_core::save::Vault::open(*ports->storage, path, credential, *ports->unlock_work);
        credential = zorv_core::unlock::Credential::password({}); // wiped whatever the outcome
        if (!session) return std::unexpected(error::IpcError::UnlockFailed);
        auto info = steps::vault_info(*session);
        return Opened{std::move(*session), info};
    };
    auto opened = co_await runtime::join_blocking(app.runtime(), std::move(job), error::IpcError::UnlockFailed);
    if (!opened) co_return Result(std::unexpect, opened.error());
    const dto::VaultInfoDto info = opened->info;
    if (!app.install_unless_locked_since(std::move(opened->session), epoch)) {
        co_return Result(std::unexpect, error::IpcError::UnlockFailed);
    }
    app.ensure_proxy_if_wanted();
    co_return info;
}

} // namespace

runtime::Task<std::expected<dto::VaultInfoDto, error::IpcError>> ZorvApp::unlock(zorv_crypto::SecretString password) const {
    return unlock_task(*this, std::move(password));
}

} // namespace zorv_app::state
