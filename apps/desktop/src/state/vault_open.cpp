// Creating a vault, opening it with the biometric key, and recovering it with the recovery cards.
// Each success ends in the common finish of every open (`finish_open`).

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "base/error_map.hpp"
#include "base/paths.hpp"
#include "state/app.hpp"
#include "state/credential_rules.hpp"
#include "zorv/core/biometric.hpp"
#include "zorv/core/create.hpp"
#include "zorv/core/dirs.hpp"
#include "zorv/core/save.hpp"
#include "zorv/crypto/ct.hpp"

namespace zorv_app::state {

namespace {

inline constexpr std::uint8_t DEFAULT_THRESHOLD = 3;
inline constexpr std::uint8_t DEFAULT_TOTAL = 5;

using zorv_crypto::SecretString;

// Why a vault created as the run ended is not simply gone: what is at its path, and where a file that
// could not go back to the path lies.
std::string not_taken_back(const std::filesystem::path& path, const zorv_core::storage::TakeBackError& e) {
    std::string said = "; the vault file at " + path.string() + " was not removed: ";
    said += e.error.kind == zorv_core::storage::IoErrorKind::Changed
                ? "another program replaced it or wrote into it"
                : e.error.message;
    if (e.left_at)
        said += "; the file that was there could not go back and is kept at " + e.left_at->string();
    return said;
}

} // namespace

std::expected<dto::CreateResponseDto, error::IpcError>
ZorvApp::create_vault(SecretString password, std::optional<SecretString> duress_password,
                      std::optional<std::uint8_t> k, std::optional<std::uint8_t> n) const {
    const std::uint8_t threshold = k.value_or(DEFAULT_THRESHOLD);
    const std::uint8_t total = n.value_or(DEFAULT_TOTAL);
    if (!valid_threshold(threshold, total)) return std::unexpected(error::IpcError::InvalidThreshold);
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::Storage);

    auto created = runtime::join_blocking(
        runtime(),
        [this, path = *path, password = std::move(password), duress = std::move(duress_password), threshold,
         total]() mutable -> std::expected<zorv_core::save::Created, error::IpcError> {
            // A duress password that is the password would open the decoy region with the real one.
            if (duress &&
                zorv_crypto::ct::declassify(zorv_crypto::ct::bytes_eq(duress->bytes(), password.bytes()))) {
                return std::unexpected(error::IpcError::WeakPassword);
            }
            const bool weak = is_weak_password(*ports_->strength, password.view());
            std::lock_guard one_at_a_time(*creating_);
            if (!zorv_core::dirs::ensure_private_dir(path.parent_path())) {
                return std::unexpected(error::IpcError::Storage);
            }
            auto held = hold_vault(path, error::IpcError::Storage);
            if (!held) return std::unexpected(held.error());
            zorv_core::save::CreateOptions options;
            options.password = std::move(password);
            options.duress_password = std::move(duress);
            options.threshold = threshold;
            options.total = total;
            options.weak_password = weak;
            auto made = zorv_core::save::Vault::create(*ports_->storage, path, std::move(options),
                                                       *ports_->calibrator);
            if (!made) return std::unexpected(error::from(made.error()));
            made->session.keep(std::move(*held));
            return std::move(*made);
        },
        error::IpcError::Storage);
    if (!created) return std::unexpected(created.error());
    // The run is ending: no page will show the recovery cards, and a vault whose cards nobody holds
    // must not look complete. It is taken back while its hold still keeps other programs out, and only
    // while it is still the file written here; the session and the lock file go with `created`. What
    // stays, and where, goes with the answer's reason to standard error.
    if (*ending_) {
        std::string reason = "the program ended before the recovery cards were shown";
        if (const auto taken = ports_->storage->take_back(*path, created->written); !taken)
            reason += not_taken_back(*path, taken.error());
        return std::unexpected(error::IpcError(error::IpcError::Storage, std::move(reason)));
    }

    dto::CreateResponseDto response;
    response.shares = shares_to_dto(std::move(created->shares)); // the rendered texts are wiped here
    response.summary = *finish_open(std::move(created->session), OpenedBy::Credential, std::nullopt);
    return response;
}

std::expected<dto::VaultInfoDto, error::IpcError> ZorvApp::open_biometric() const {
    const std::uint64_t epoch = lock_epoch();
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::BiometricUnavailable);
    const auto sidecar = paths::biometric_sidecar();
    if (!sidecar) return std::unexpected(error::IpcError::BiometricUnavailable);

    auto held = hold_vault(*path, error::IpcError::UnlockFailed);
    if (!held) return std::unexpected(held.error());
    auto session = zorv_core::biometric::open(*ports_->storage, *path, *sidecar, *ports_->keychain);
    if (!session) return std::unexpected(error::from(session.error()));
    session->keep(std::move(*held));
    auto info = finish_open(std::move(*session), OpenedBy::BiometricKey, epoch);
    if (!info) return std::unexpected(error::IpcError::UnlockFailed);
    return *info;
}

std::expected<dto::VaultInfoDto, error::IpcError> ZorvApp::recover_vault(std::vector<SecretString> shares,
                                                                         SecretString new_password) const {
    const auto path = vault_path();
    if (!path) return std::unexpected(error::IpcError::UnlockFailed);

    auto recovered = runtime::join_blocking(
        runtime(),
        [this, path = *path, shares = std::move(shares),
         new_password = std::move(new_password)]() mutable -> std::expected<Session, error::IpcError> {
            // The re-keying rewrites the file: no save of the open session may run between its read
            // and its write, or one of the two writes would undo the other.
            WriterHold writer(session_->writer, session_->mutex);
            auto held = hold_vault(path, error::IpcError::UnlockFailed);
            if (!held) return std::unexpected(held.error());
            auto session = zorv_core::save::Vault::recover_and_rotate(*ports_->storage, path, shares,
                                                                      new_password.view());
            if (!session) return std::unexpected(error::from(session.error()));
            session->keep(std::move(*held));
            return std::move(*session);
        },
        error::IpcError::Storage);
    if (!recovered) return std::unexpected(recovered.error());
    return *finish_open(std::move(*recovered), OpenedBy::Credential, std::nullopt);
}

} // namespace zorv_app::state
