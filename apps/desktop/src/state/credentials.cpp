// The vault's credentials and the writing of its file: password change, new recovery cards,
// biometric unlock on and off, and the explicit save. None of them changes the lock state.

#include <mutex>
#include <utility>
#include <vector>

#include "base/error_map.hpp"
#include "base/paths.hpp"
#include "state/app.hpp"
#include "state/credential_rules.hpp"
#include "zorv/core/biometric.hpp"
#include "zorv/core/save.hpp"
#include "zorv/core/unlock.hpp"

namespace zorv_app::state {

namespace {

using zorv_core::unlock::Credential;
using zorv_crypto::SecretString;

// The file as it is on disk now. A read error counts as an empty file, which opens no slot, exactly
// as when the vault is opened.
zorv_core::storage::FileBytes read_or_empty(zorv_core::storage::Storage& storage,
                                            const std::filesystem::path& path) {
    return zorv_core::storage::read_sealed(storage, path).value_or(zorv_core::storage::FileBytes{});
}

// Runs `write` on a temporary session that writes the vault file on behalf of the open one (the
// password change's re-sealing, a reissue the password proved). It starts from what the open session
// knows of the file, so it refuses a file another program put there since; and the open session then
// knows the file it wrote, so that its own next save does not take it for another program's. Called
// under the session lock.
template <class Write>
auto write_for(const std::optional<Session>& open, const Session& temporary, Write write)
    -> decltype(write()) {
    if (open) {
        if (const auto mark = open->vault().file_mark()) temporary.vault().set_file_mark(*mark);
    }
    auto written = write();
    if (written && open) {
        if (const auto mark = temporary.vault().file_mark()) open->vault().set_file_mark(*mark);
    }
    return written;
}

} // namespace

std::expected<void, error::IpcError> ZorvApp::change_password(SecretString old_password,
                                                              SecretString new_password) const {
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::UnlockFailed);

    return runtime::join_blocking(
        runtime(),
        [this, path = *path, old_password = std::move(old_password),
         new_password = std::move(new_password)]() mutable -> std::expected<void, error::IpcError> {
            if (is_weak_password(*ports_->strength, new_password.view())) {
                return std::unexpected(error::IpcError::WeakPassword);
            }
            auto& storage = *ports_->storage;
            const auto& work = *ports_->unlock_work;
            const auto old_credential = Credential::password(old_password.view());
            const auto new_credential = Credential::password(new_password.view());

            // The old password is checked without any lock held: its derivation takes a while.
            const auto seen = read_or_empty(storage, path);
            auto opened = zorv_core::unlock::unlock(seen, old_credential, work);
            if (!opened) return std::unexpected(error::IpcError::UnlockFailed);
            if (!opened->has_full_authority()) {
                // The duress password: as much work as a real change, then the refusal, nothing written.
                Session::lock(std::move(*opened));
                const auto again = zorv_core::save::Vault::open(storage, path, old_credential, work);
                const auto fresh = zorv_core::save::Vault::open(storage, path, new_credential, work);
                return std::unexpected(error::IpcError::UnlockFailed);
            }

            // The re-sealing saves the payload this temporary unlock read. Under the writer lock no
            // save can come between, and a save that came since the check is read again, so no item
            // saved meanwhile is lost and no later save puts the old slot back.
            WriterHold writer(session_->writer, session_->mutex);
            const auto now = read_or_empty(storage, path);
            if (now != seen) {
                opened = zorv_core::unlock::unlock(now, old_credential, work);
                if (!opened || !opened->has_full_authority())
                    return std::unexpected(error::IpcError::UnlockFailed);
            }
            auto rotated = write_for(session_->session, *opened, [&] {
                return opened->vault().rotate_credential(storage, path, old_credential, new_credential);
            });
            // The open session saves next: it must write the slot sets of the new credential, not
            // those it read before the change, or the vault could no longer grow.
            if (rotated && session_->session) session_->session->adopt_bucket_slots(*opened);
            Session::lock(std::move(*opened));
            if (!rotated) return std::unexpected(error::from(rotated.error()));
            return {};
        },
        error::IpcError::Storage);
}

std::expected<std::vector<dto::ShareDto>, error::IpcError>
ZorvApp::generate_recovery_shares(std::uint8_t k, std::uint8_t n, SecretString password,
                                  std::vector<SecretString> old_shares) const {
    if (!valid_threshold(k, n)) return std::unexpected(error::IpcError::InvalidThreshold);
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::Locked);

    return runtime::join_blocking(
        runtime(),
        [this, path = *path, k, n, password = std::move(password),
         old_shares =
             std::move(old_shares)]() mutable -> std::expected<std::vector<dto::ShareDto>, error::IpcError> {
            WriterHold held(session_->writer, session_->mutex);
            if (!session_->session) return std::unexpected(error::IpcError::Locked);
            auto& storage = *ports_->storage;
            Session& session = *session_->session;

            if (session.has_full_authority()) {
                auto reissued =
                    session.vault().reissue_recovery(storage, path, password.view(), k, n, old_shares);
                if (!reissued) return std::unexpected(error::from(reissued.error()));
                return shares_to_dto(std::move(*reissued));
            }
            if (session_->opened_by == OpenedBy::Credential) {
                // A duress session: cards that look like a reissue's and open nothing; the password is
                // not checked and nothing is written.
                auto unbound =
                    zorv_core::save::Vault::render_unbound_shares(storage, path, password.view(), k, n);
                if (!unbound) return std::unexpected(error::IpcError::UnlockFailed);
                return shares_to_dto(std::move(*unbound));
            }
            // Opened by the biometric key: the session holds the main region but no recovery
            // authority. The password proves itself by a full unlock of the file, which reissues.
            auto full = zorv_core::save::Vault::open(storage, path, Credential::password(password.view()),
                                                     *ports_->unlock_work);
            if (!full || !full->has_full_authority()) return std::unexpected(error::IpcError::UnlockFailed);
            auto reissued = write_for(session_->session, *full, [&] {
                return full->vault().reissue_recovery(storage, path, password.view(), k, n, old_shares);
            });
            if (reissued) session.adopt_bucket_slots(*full);
            Session::lock(std::move(*full));
            if (!reissued) return std::unexpected(error::from(reissued.error()));
            return shares_to_dto(std::move(*reissued));
        },
        error::IpcError::Storage);
}

std::expected<void, error::IpcError>
ZorvApp::set_biometric_enabled(bool enabled, std::optional<SecretString> password) const {
    auto& keychain = *ports_->keychain;
    if (!enabled) {
        const auto sidecar = paths::biometric_sidecar();
        if (!sidecar) {
            keychain.delete_bio_kek();
            return {};
        }
        if (auto off = zorv_core::biometric::disable(*sidecar, keychain); !off) {
            return std::unexpected(error::from(off.error()));
        }
        return {};
    }

    if (!password) return std::unexpected(error::IpcError::UnlockFailed);
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::UnlockFailed);
    const auto sidecar = paths::biometric_sidecar();
    if (!sidecar) return std::unexpected(error::IpcError::Storage);

    auto opened = runtime::join_blocking(
        runtime(),
        [this, path = *path,
         password = std::move(*password)]() mutable -> std::expected<Session, error::IpcError> {
            auto session = zorv_core::save::Vault::open(
                *ports_->storage, path, Credential::password(password.view()), *ports_->unlock_work);
            if (!session) return std::unexpected(error::IpcError::UnlockFailed);
            return std::move(*session);
        },
        error::IpcError::UnlockFailed);
    if (!opened) return std::unexpected(opened.error());
    // Enrols (a duress unlock may not), drops the temporary unlock, stores the key, writes the sidecar.
    if (auto on = zorv_core::biometric::enable(*ports_->storage, *sidecar, std::move(*opened), keychain);
        !on) {
        return std::unexpected(error::from(on.error()));
    }
    return {};
}

std::expected<void, error::IpcError> ZorvApp::save_vault() const {
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::Storage);
    return runtime::join_blocking(
        runtime(),
        [this, path = *path]() -> std::expected<void, error::IpcError> {
            WriterHold held(session_->writer, session_->mutex);
            if (!session_->session) return std::unexpected(error::IpcError::Locked);
            if (auto saved = session_->session->save(*ports_->storage, path); !saved) {
                return std::unexpected(error::from(saved.error()));
            }
            return {};
        },
        error::IpcError::Storage);
}

} // namespace zorv_app::state
