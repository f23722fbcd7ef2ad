#pragma once
// Writing a session's payload back into its vault file, and opening a vault file. A save never edits
// the file: it reads it, checks that it is still the file the session unlocked, reseals the regions
// the session's authority may write and replaces the whole file atomically. A full (`Maintainer`)
// save rewrites all four regions under a new generation and refreshes the decoy region; a
// single-region save reseals only its own region and leaves every other byte as it was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zorv/core/save_error.hpp"
#include "zorv/core/recovery/rendered_shares.hpp"
#include "zorv/core/rotate_error.hpp"
#include "zorv/core/save_plan.hpp"
#include "zorv/core/session.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/core/unlock.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::save {

// The whole save, in this order: read the file; check its length, its header against the session's
// and its generations (Storage, invalid data); refuse a payload above R - 60 of the largest bucket
// (PayloadTooLarge) or above the fill limit of this bucket (RebucketRequired); gather, plan, apply;
// write atomically (Storage). The session is not changed. `decoded`, when given, must be `payload`
// decoded, or a payload that differs from it only in its grant log and `modified_at` (the save reads
// its named vaults, schema version and slot sets alone); it spares the decoy refresh a second decoding.
[[nodiscard]] std::expected<void, error::SaveError>
save(storage::Storage& storage, const std::filesystem::path& path, const session::UnlockedVault& vault,
     std::span<const std::uint8_t> payload, std::span<const SlotWrite> slot_writes,
     const payload::VaultPayload* decoded = nullptr);

// A full save that may move the vault into the larger bucket `to`, for a payload above the fill limit
// of the session's bucket: the image is laid out for `to` under the session's header with only R
// changed (salt, costs and reserved bytes stay), with the key slots that `decoded` (the payload
// decoded) keeps sealed for that header, both real regions sealed at the new size under their own
// keys, the decoy's payload carried over and fresh filler; one atomic replace, as every save. A payload
// that fits the session's bucket is saved there as by `save`. RebucketRequired, as from `save`, when
// the vault cannot move: a single-region session, a `to` that is not a larger bucket taking the
// payload, or no slot sets whose set for the session's bucket equals the file's slots. Answers the
// bucket of the file written; the session's header and bucket are the caller's to move along.
[[nodiscard]] std::expected<std::uint64_t, error::SaveError>
save_growing(storage::Storage& storage, const std::filesystem::path& path, const session::UnlockedVault& vault,
             std::span<const std::uint8_t> payload, const payload::VaultPayload& decoded, std::uint64_t to);

// Writes the complete new file image into `image` (the file's length): the session's header, the
// file's key slots with `slot_writes` laid over them in order, then the four regions as the plan says.
// For a context that moves the vault, `image` has the new bucket's length and gets the moved header
// and slots (no `slot_writes`).
// `image` may be the very buffer `ctx.file` views: the save builds the new image over the file it read,
// after the plan has taken from it all it needs. Storage (invalid data) when a region is left unwritten
// or the image has the wrong size; `image` then holds no plaintext but is not a file to write.
[[nodiscard]] std::expected<void, error::SaveError>
apply(const SavePlan& plan, const SaveContext& ctx, std::span<const SlotWrite> slot_writes,
      std::span<std::uint8_t> image);

// Creation (create.hpp defines these).
struct CreateOptions;
struct CreateError;
struct Created;
class Calibrator;
[[nodiscard]] const Calibrator& system_calibrator() noexcept;

// A vault file on disk.
class Vault {
public:
    explicit Vault(std::filesystem::path path) : path_(std::move(path)) {}
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Reads the whole file and unlocks it. A read error is not told apart: the unlock runs on an empty
    // image and fails like a wrong password.
    [[nodiscard]] static std::expected<session::Session, unlock::UnlockError>
    open(storage::Storage& storage, const std::filesystem::path& path, const unlock::Credential& credential,
         const unlock::UnlockWork& work = unlock::system_work());

    // Makes a new vault at `path` (create.cpp; include create.hpp to call it). Refuses a weak password
    // first; calibrates; proceeds only when nothing is at `path` (a file there, or one that cannot be
    // read for a reason other than its absence, is a Storage error and stays untouched); writes the
    // whole file in one atomic replace. No derivation or read happens for the returned session.
    [[nodiscard]] static std::expected<Created, CreateError>
    create(storage::Storage& storage, const std::filesystem::path& path, CreateOptions options,
           const Calibrator& calibrator = system_calibrator());

    // --- recovery without a session (recovery_ops.cpp) ---
    // Whether a typed share belongs to another vault: false when its hint matches this file's salt or
    // it carries none, true when it differs, nothing when the text does not decode or the file cannot
    // be read or has no valid header. Never writes.
    [[nodiscard]] static std::optional<bool> check_share_hint(storage::Storage& storage,
                                                              const std::filesystem::path& path,
                                                              std::string_view share_text);
    // Recovers with typed shares (in the order typed): combines them, unlocks with the secret, and
    // re-seals the slot the secret opened under `new_password`. Every failure before that last save
    // (a bad share, a share of another vault, too few or mismatched shares, an unreadable file, a
    // secret that opens nothing or only a single region) is RotateError::Unlock; the save's own failure
    // is RotateError::Save. Returns the full session; the file is unchanged on every failure.
    [[nodiscard]] static std::expected<session::Session, error::RotateError>
    recover_and_rotate(storage::Storage& storage, const std::filesystem::path& path,
                       std::span<const zorv_crypto::SecretString> share_texts, std::string_view new_password);
    // Cards that look like a real reissue's (same K, N and vault hint, after the same two derivations at
    // the vault's cost) but belong to no slot: what a single-region session is shown instead of a
    // reissue. The password is never checked. Nothing when the file cannot be read, its header is not
    // valid or a derivation fails. 2 <= K <= N <= 10 is the caller's to check.
    [[nodiscard]] static std::optional<recovery::RenderedShares>
    render_unbound_shares(storage::Storage& storage, const std::filesystem::path& path,
                          std::string_view password, std::uint8_t threshold, std::uint8_t total);

    // --- biometric open (sidecar.cpp) ---
    // Opens the main region with the key sealed in the sidecar, without a key derivation. Nothing for
    // an unreadable or malformed vault file, a sidecar that is not 96 bytes or does not open under this
    // key and this vault's header, or a region that does not open. Never writes. The session holds a
    // single region: it reads and changes the vault's contents, and its saves re-seal that region only.
    [[nodiscard]] static std::optional<session::Session>
    open_biometric(storage::Storage& storage, const std::filesystem::path& path,
                   const zorv_crypto::keys::BioKek& bio_kek, std::span<const std::uint8_t> sidecar);

private:
    std::filesystem::path path_;
};

} // namespace zorv_core::save
