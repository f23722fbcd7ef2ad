#pragma once
// Biometric unlock as a whole: the key in the platform keychain and the sidecar file beside it.
// Biometric unlock is on exactly when both exist; these operations create, use and remove the two
// together, so that neither is left behind without the other after a failure.
//
// The keychain is a port. The platform's implementation keeps the key behind biometric access
// control; where the platform has none, it reports every fetch as a failure other than a missing item.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "zorv/core/biometric_error.hpp"
#include "zorv/core/session.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_core::biometric {

// Where a platform keychain keeps the key: one generic-password item.
inline constexpr std::string_view KEYCHAIN_SERVICE = "wemblo.zorv.bio_kek";
inline constexpr std::string_view KEYCHAIN_ACCOUNT = "bio_kek";

class BioKeychain {
public:
    virtual ~BioKeychain() = default;
    // Deletes any earlier item, then stores the key behind the current biometric enrolment.
    [[nodiscard]] virtual std::expected<void, KeychainFailure>
    store_bio_kek(const zorv_crypto::keys::BioKek& key) = 0;
    // Reads the key back; this is what shows the system's biometric prompt.
    [[nodiscard]] virtual std::expected<zorv_crypto::keys::BioKek, KeychainFailure> fetch_bio_kek() = 0;
    // Deletes the item; an absent item is no failure, and no outcome is reported.
    virtual void delete_bio_kek() = 0;
};

// Turns biometric unlock on for the vault `vault` was unlocked from, which must hold full authority
// (UnlockFailed otherwise, nothing created). Enrols, locks `vault`, stores the key in the keychain
// (Unavailable when that fails), creates the sidecar's directory with mode 0700 where missing and
// writes the record atomically; when either fails the keychain item is deleted again (Storage).
[[nodiscard]] std::expected<void, BiometricError> enable(storage::Storage& storage,
                                                         const std::filesystem::path& sidecar_path,
                                                         session::Session vault, BioKeychain& keychain);

// Opens the vault at `vault_path` with the keychain's key and the sidecar, without a key derivation.
// No key in the keychain: the sidecar is removed (a failure to remove it is ignored), Unavailable.
// Any other keychain failure: Unavailable, nothing removed. A sidecar that cannot be read: the keychain
// item is deleted, Unavailable. A sidecar or key the vault refuses: UnlockFailed, nothing removed.
// The result is a single-region session over the main region.
[[nodiscard]] std::expected<session::Session, BiometricError> open(storage::Storage& storage,
                                                                   const std::filesystem::path& vault_path,
                                                                   const std::filesystem::path& sidecar_path,
                                                                   BioKeychain& keychain);

// Turns biometric unlock off: deletes the keychain item (whatever the outcome), then removes the
// sidecar file. A sidecar that is not there is success; any other failure to remove it is Storage.
[[nodiscard]] std::expected<void, BiometricError> disable(const std::filesystem::path& sidecar_path,
                                                          BioKeychain& keychain);

} // namespace zorv_core::biometric
