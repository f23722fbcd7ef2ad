#include "zorv/core/biometric.hpp"

#include <system_error>

#include "zorv/core/dirs.hpp"
#include "zorv/core/save.hpp"

namespace zorv_core::biometric {

std::expected<void, BiometricError> enable(storage::Storage& storage,
                                           const std::filesystem::path& sidecar_path, session::Session vault,
                                           BioKeychain& keychain) {
    auto enrolment = vault.vault().enroll_biometric();
    session::Session::lock(std::move(vault));
    if (!enrolment) return std::unexpected(BiometricError::UnlockFailed);

    if (!keychain.store_bio_kek(enrolment->key)) return std::unexpected(BiometricError::Unavailable);
    // From here on a failure takes the keychain item away again: a key without its sidecar would
    // leave biometric unlock half on.
    if (!dirs::ensure_private_dir(sidecar_path.parent_path()) ||
        !storage.write_atomic(sidecar_path, enrolment->record)) {
        keychain.delete_bio_kek();
        return std::unexpected(BiometricError::Storage);
    }
    return {};
}

std::expected<session::Session, BiometricError> open(storage::Storage& storage,
                                                     const std::filesystem::path& vault_path,
                                                     const std::filesystem::path& sidecar_path,
                                                     BioKeychain& keychain) {
    auto key = keychain.fetch_bio_kek();
    if (!key) {
        // No key any more (removed, or the keychain reset): the sidecar is useless, take it away too.
        // A cancelled prompt or any other failure keeps both.
        if (key.error() == KeychainFailure::NoItem) {
            std::error_code ignored;
            std::filesystem::remove(sidecar_path, ignored);
        }
        return std::unexpected(BiometricError::Unavailable);
    }
    const auto record = storage.read(sidecar_path);
    if (!record) {
        keychain.delete_bio_kek();
        return std::unexpected(BiometricError::Unavailable);
    }
    auto session = save::Vault::open_biometric(storage, vault_path, *key, *record);
    if (!session) return std::unexpected(BiometricError::UnlockFailed);
    return std::move(*session);
}

std::expected<void, BiometricError> disable(const std::filesystem::path& sidecar_path,
                                            BioKeychain& keychain) {
    keychain.delete_bio_kek();
    std::error_code ec;
    std::filesystem::remove(sidecar_path, ec); // a missing file is no error here
    if (ec) return std::unexpected(BiometricError::Storage);
    return {};
}

} // namespace zorv_core::biometric
