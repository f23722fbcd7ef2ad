#pragma once
// What the vault commands ask of the state: the vault's status, creating, opening and recovering it,
// its credentials and recovery cards, biometric unlock, and saving. `ZorvApp` implements it.
// Every password and card text handed in is wiped on every path.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/vault_dto.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state {

class VaultLifecycleOps {
public:
    virtual ~VaultLifecycleOps() = default;

    // vault_exists: a regular file at the path (symbolic links followed); unlocked: a session is open;
    // biometric_enrolled: the keychain holds the biometric key item and the sidecar is a regular file.
    // Every failing query gives false.
    [[nodiscard]] virtual dto::VaultStatusDto status() const = 0;

    // Whether a typed recovery share belongs to another vault than the file at the vault path: false
    // when its hint matches (or it carries none), true when it differs. "unlock_failed" without a
    // vault path, for a share that does not decode, and for a file that cannot be read or has no valid
    // header. Reads the file; never writes.
    [[nodiscard]] virtual std::expected<bool, error::IpcError>
    check_share_hint(zorv_crypto::SecretString share) const = 0;

    // Opens the vault at the vault path with the password on the blocking pool, then installs the
    // session and starts the proxy when wanted. Every failure (no path, wrong password, missing or
    // damaged file, a job that did not complete, a lock while the keys were derived) is
    // "unlock_failed".
    [[nodiscard]] virtual std::expected<dto::VaultInfoDto, error::IpcError>
    unlock(zorv_crypto::SecretString password) const = 0;

    // ---- creating, biometric open and recovery ----
    // Each success ends like `unlock`: the summary of the new session, the session installed, then the
    // proxy when wanted.

    // Makes a new vault file at the vault path and opens it. k and n default to 3 and 5; unless
    // 2 <= k <= n <= 10: "invalid_threshold" before anything else. No vault path: "storage". Then on
    // the blocking pool: a duress password byte-for-byte equal to the password (an empty one is a
    // duress password too) or a password the strength rule finds weak: "weak_password"; the vault's
    // directory is created with its missing ancestors (mode 0700): "storage" when that fails; the
    // core's refusals: "weak_password", "calibration", "storage" (a file already at the path
    // included). A job that does not complete: "storage".
    [[nodiscard]] virtual std::expected<dto::CreateResponseDto, error::IpcError>
    create_vault(zorv_crypto::SecretString password, std::optional<zorv_crypto::SecretString> duress_password,
                 std::optional<std::uint8_t> k, std::optional<std::uint8_t> n) const = 0;

    // Opens the vault with the keychain's key and the sidecar, without a key derivation, on the calling
    // thread (the keychain read waits for the biometric prompt). No vault path, no sidecar path, no
    // key (a missing keychain item also removes the sidecar), an unreadable sidecar (the keychain item
    // is deleted): "biometric_unavailable". A sidecar or key the vault refuses, or a lock that ran
    // meanwhile: "unlock_failed". The session holds the main region only.
    [[nodiscard]] virtual std::expected<dto::VaultInfoDto, error::IpcError> open_biometric() const = 0;

    // Combines the cards (in the order given), unlocks the vault with the recovery secret and seals
    // the slot it opened under the new password, which is not scored. No vault path, cards that do not
    // decode, combine or belong to this vault, an unreadable file: "unlock_failed"; a failed write:
    // "storage", "rebucket_required", "payload_too_large"; a job that does not complete: "storage".
    // The re-keying holds the vault file's writer lock.
    [[nodiscard]] virtual std::expected<dto::VaultInfoDto, error::IpcError>
    recover_vault(std::vector<zorv_crypto::SecretString> shares,
                  zorv_crypto::SecretString new_password) const = 0;

    // ---- credentials and saving; the lock state never changes ----

    // Puts the new password in place of the old one in the file, through a temporary unlock; the open
    // session is not touched and keeps saving. No vault path: "unlock_failed". On the blocking pool: a
    // weak new password: "weak_password" (before the old one is tried); an old password that opens
    // nothing, or only the decoy region (the duress password): "unlock_failed"; a failed write:
    // "storage", "rebucket_required", "payload_too_large"; a job that does not complete: "storage".
    // The re-sealing holds the writer lock, and starts from the file as it is under that lock.
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    change_password(zorv_crypto::SecretString old_password, zorv_crypto::SecretString new_password) const = 0;

    // New recovery cards, k of n. Unless 2 <= k <= n <= 10: "invalid_threshold". No vault path or no
    // open session: "locked". The whole job holds the session lock. A full session reissues for real:
    // the password must open the session's main region in the file ("unlock_failed"); the old cards
    // are needed only for files that do not record the recovery slot. A session opened by the
    // biometric key is re-checked by a temporary full unlock with the password and then reissues for
    // real the same way. Only a duress session gets cards of a fresh secret that no slot holds,
    // without any check of the password and without a write. A job that does not complete: "storage".
    [[nodiscard]] virtual std::expected<std::vector<dto::ShareDto>, error::IpcError>
    generate_recovery_shares(std::uint8_t k, std::uint8_t n, zorv_crypto::SecretString password,
                             std::vector<zorv_crypto::SecretString> old_shares) const = 0;

    // Turns biometric unlock on (the keychain item and the sidecar file, both or neither) or off.
    // On: no password or no vault path: "unlock_failed"; no sidecar path: "storage"; a password that
    // does not open the vault with full authority: "unlock_failed"; the keychain refuses the key:
    // "biometric_unavailable"; the sidecar's directory (mode 0700) or file cannot be written:
    // "storage", with the keychain item deleted again. Off: deletes the keychain item, then removes
    // the sidecar; a missing sidecar (or no sidecar path) is success, any other removal failure
    // "storage". Neither writes the vault file.
    [[nodiscard]] virtual std::expected<void, error::IpcError>
    set_biometric_enabled(bool enabled, std::optional<zorv_crypto::SecretString> password) const = 0;

    // Writes the open session to the vault file, even when nothing changed. No vault path: "storage";
    // no session: "locked"; a failed save as its code; a job that does not complete: "storage".
    [[nodiscard]] virtual std::expected<void, error::IpcError> save_vault() const = 0;

protected:
    VaultLifecycleOps() = default;
    VaultLifecycleOps(const VaultLifecycleOps&) = default;
    VaultLifecycleOps& operator=(const VaultLifecycleOps&) = default;
};

} // namespace zorv_app::state
