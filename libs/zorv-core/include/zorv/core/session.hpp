#pragma once
// An unlocked vault as the application holds it between unlock and lock: the keys the unlock granted,
// the outer payload (the default vault), the keys of the named inner vaults and the one named vault
// in use. Every read and change of vault contents goes through a `Session`. Nothing here locks: the
// application keeps its one session behind its session lock and holds it across change and save.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorv/core/authority.hpp"
#include "zorv/core/format/generation.hpp"
#include "zorv/core/format/header.hpp"
#include "zorv/core/payload/payload.hpp"
#include "zorv/core/recovery/rendered_shares.hpp"
#include "zorv/core/resolve_error.hpp"
#include "zorv/core/rotate_error.hpp"
#include "zorv/core/save_error.hpp"
#include "zorv/core/session_payload.hpp"
#include "zorv/core/sidecar.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/core/vaults.hpp"
#include "zorv/crypto/kdf.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::unlock {
class Credential;
} // namespace zorv_core::unlock
namespace zorv_core::rotate {
struct SlotChange;
} // namespace zorv_core::rotate

namespace zorv_core::session {

using AuthorityKind = std::variant<Maintainer, SingleRegion>;

// The key of one named inner vault, unwrapped with the region key.
struct NamedKey {
    vaults::VaultId id{};
    zorv_crypto::keys::Dek key;
};

// The unlocked state: session data, the header it was unlocked under and the authority's keys.
class UnlockedVault {
public:
    // Builds the session data from the payload bytes of the opened region: decodes them (bytes that do
    // not decode stay undecoded) and unwraps the key of every named vault whose entry has a 72-byte
    // key and a 32-digit id; a key that does not unwrap is skipped. Nothing is selected.
    [[nodiscard]] static UnlockedVault build(const format::HeaderBytes& header, std::uint64_t bucket,
                                             const zorv_crypto::kdf::KdfParams& kdf, AuthorityKind authority,
                                             zorv_crypto::SecretBytes payload);

    UnlockedVault(UnlockedVault&&) noexcept = default;
    UnlockedVault& operator=(UnlockedVault&&) noexcept = default;

    [[nodiscard]] const format::HeaderBytes& header() const noexcept { return header_; }
    [[nodiscard]] std::uint64_t bucket() const noexcept { return bucket_; }
    [[nodiscard]] const zorv_crypto::kdf::KdfParams& kdf_params() const noexcept { return kdf_; }
    [[nodiscard]] const Authority& authority() const noexcept;
    // The Maintainer keys, or nullptr for a single-region vault.
    [[nodiscard]] const Maintainer* maintainer() const noexcept {
        return std::get_if<Maintainer>(&authority_);
    }
    [[nodiscard]] bool has_full_authority() const noexcept { return maintainer() != nullptr; }

    [[nodiscard]] const SessionPayload& outer() const noexcept { return outer_; }
    // The selected named vault's payload, or nullptr when the default vault is in use.
    [[nodiscard]] const SessionPayload* inner() const noexcept { return inner_ ? &*inner_ : nullptr; }
    [[nodiscard]] const std::optional<vaults::VaultId>& selected() const noexcept { return selected_; }
    [[nodiscard]] const std::vector<NamedKey>& named_keys() const noexcept { return named_keys_; }
    [[nodiscard]] const zorv_crypto::keys::Dek* named_key(const vaults::VaultId& id) const noexcept;
    // The payload operations act on: the selected named vault's, else the outer one.
    [[nodiscard]] const SessionPayload& current() const noexcept { return inner_ ? *inner_ : outer_; }

    // The buffer a save reads the vault file into and builds the new image over, kept from one save to
    // the next so that a save does not map and fault in a fresh file-sized block each time (the first
    // save of a session makes it). Between saves it holds the last image read or written, never
    // plaintext. It is lent to one save at a time: a save that finds it lent (a credential change
    // saving beside an ordinary save) gets an empty buffer of its own, and whichever is given back
    // last is kept.
    [[nodiscard]] zorv_crypto::SecretBytes borrow_save_buffer() const;
    void give_back_save_buffer(zorv_crypto::SecretBytes buffer) const noexcept;

    // The vault file as this session last read or wrote it: its stamp and its generation. A save
    // refuses a file that is not that one any more (another program replaced or rewrote it), and
    // notes the file it wrote. None for a vault built from bytes in memory: its first save takes the
    // file as it finds it.
    struct FileMark {
        storage::FileStamp stamp;
        format::Generation generation{};
    };
    [[nodiscard]] std::optional<FileMark> file_mark() const;
    void set_file_mark(const FileMark& mark) const noexcept;
    // Notes `image`, stamped `stamp`, as the file this session last read or wrote.
    void note_file(const storage::FileStamp& stamp, std::span<const std::uint8_t> image) const noexcept;

    // --- credential changes (rotate.cpp); full authority only, RotateError::Unlock otherwise. The file
    // keeps its header and region keys, so this vault keeps saving; the only change to it is the slot
    // sets of its outer payload (bucket_slots.hpp), in which the changed slot is sealed again for every
    // bucket, saved with it and kept here once the save succeeded. ---
    // Re-seals the slot that `old_credential` opens in the file on disk under `new_credential`, at the
    // same position, and saves this vault's outer payload with it. Two derivations and one save.
    [[nodiscard]] std::expected<void, error::RotateError>
    rotate_credential(storage::Storage& storage, const std::filesystem::path& path,
                      const unlock::Credential& old_credential, const unlock::Credential& new_credential);
    // Replaces the recovery secret: `password` must open, in the file on disk, a slot of this vault's
    // main region; a fresh secret is split K of N (2 <= K <= N <= 10, checked by the caller) and sealed
    // into the other maintainer slot, found from the slot plaintext or, for plaintexts that do not
    // record it, by `old_shares`, which must then combine to the current recovery secret. Saves and
    // returns the new cards; earlier cards open nothing afterwards.
    [[nodiscard]] std::expected<recovery::RenderedShares, error::RotateError>
    reissue_recovery(storage::Storage& storage, const std::filesystem::path& path, std::string_view password,
                     std::uint8_t threshold, std::uint8_t total,
                     std::span<const zorv_crypto::SecretString> old_shares);

    // --- biometric enrolment (sidecar.cpp) ---
    // Seals the main region key into a new sidecar record under a fresh BioKek. Writes nothing and
    // cannot fail; nothing only for a single-region vault, which may not enrol.
    [[nodiscard]] std::optional<sidecar::Enrolment> enroll_biometric() const;

private:
    friend class Session;
    UnlockedVault(SessionPayload outer, const format::HeaderBytes& header, std::uint64_t bucket,
                  const zorv_crypto::kdf::KdfParams& kdf, AuthorityKind authority);

    void put_named_key(const vaults::VaultId& id, zorv_crypto::keys::Dek key);
    // Saves a credential change's slots with the outer payload, their slot sets updated (rotate.cpp).
    [[nodiscard]] std::expected<void, error::RotateError>
    save_slot_changes(storage::Storage& storage, const std::filesystem::path& path,
                      std::span<const rotate::SlotChange> changes);

    SessionPayload outer_;
    std::vector<NamedKey> named_keys_;
    std::optional<SessionPayload> inner_;
    std::optional<vaults::VaultId> selected_;
    format::HeaderBytes header_{};
    std::uint64_t bucket_ = 0;
    zorv_crypto::kdf::KdfParams kdf_{};
    AuthorityKind authority_;
    struct SaveBuffer {
        std::mutex mutex;
        bool lent = false;
        zorv_crypto::SecretBytes bytes;
        std::optional<FileMark> mark;
    };
    std::unique_ptr<SaveBuffer> save_buffer_ = std::make_unique<SaveBuffer>();
};

// One named vault as listing shows it.
struct VaultSummary {
    std::string id; // 32 lower-case hex digits; empty for the implied default
    std::string name;
    std::uint64_t item_count = 0;
    bool duress_visible = false;
    bool is_default = false; // the entry without a wrapped key, which stands for the outer payload
    bool is_active = false;  // the selected vault; the default when none is selected
    friend bool operator==(const VaultSummary&, const VaultSummary&) = default;
};

struct VaultTimes {
    std::int64_t created_at = 0;
    std::int64_t modified_at = 0;
    std::uint16_t schema_version = 0;
};

// What `item_title_for_grant` returns.
struct ItemTitle {
    payload::ItemKind kind = payload::ItemKind::Login;
    std::string title;
};

// The payloads, keys and selection of a session at one moment, to put back after a change whose save
// failed. Holds copies of secrets; they are wiped when it is dropped.
class SessionSnapshot {
private:
    friend class Session;
    SessionSnapshot(SessionPayload outer, std::optional<SessionPayload> inner,
                    std::optional<vaults::VaultId> selected, std::vector<NamedKey> keys) noexcept
        : outer_(std::move(outer)), inner_(std::move(inner)), selected_(selected), keys_(std::move(keys)) {}
    SessionPayload outer_;
    std::optional<SessionPayload> inner_;
    std::optional<vaults::VaultId> selected_;
    std::vector<NamedKey> keys_;
};

class Session {
public:
    explicit Session(UnlockedVault vault) noexcept : vault_(std::move(vault)) {}
    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) noexcept = default;

    [[nodiscard]] const UnlockedVault& vault() const noexcept { return vault_; }
    [[nodiscard]] UnlockedVault& vault() noexcept { return vault_; }
    [[nodiscard]] bool has_full_authority() const noexcept { return vault_.has_full_authority(); }

    // Keeps the vault file's one-writer hold (see `Storage::hold`) for as long as this session lives,
    // so that no other program opens the file while it is open here.
    void keep(storage::Hold hold) noexcept { hold_ = std::move(hold); }
    [[nodiscard]] const storage::Hold& hold() const noexcept { return hold_; }

    // --- reads of the current payload (empty or nothing when it is not decoded) ---
    [[nodiscard]] const payload::VaultPayload* current_payload() const noexcept {
        return vault_.current().decoded();
    }
    [[nodiscard]] std::uint64_t item_count() const noexcept;
    // The outer payload's times and schema version.
    [[nodiscard]] std::optional<VaultTimes> vault_times() const noexcept;
    [[nodiscard]] std::span<const payload::ItemWire> items() const noexcept;
    [[nodiscard]] std::span<const std::string> catalog_tags() const noexcept;
    [[nodiscard]] std::span<const payload::GrantEvent> grant_log() const noexcept;
    [[nodiscard]] std::span<const payload::AlwaysApproveRule> always_approve() const noexcept;

    // --- save (whole file; see save.hpp) ---
    // Saves the outer payload. One above the fill limit of the file's bucket moves the vault into the
    // smallest bucket that takes it when this session has full authority and the payload keeps slot
    // sets that match the file (save::save_growing): named vaults are sealed again for the new header
    // on the way, and after the save the session holds the new header, bucket and outer payload.
    // Otherwise such a payload is RebucketRequired, and the session is left as it was.
    [[nodiscard]] std::expected<void, error::SaveError> save(storage::Storage& storage,
                                                             const std::filesystem::path& path);
    // Whether `save` would move the vault into a larger bucket (and so change this session).
    [[nodiscard]] bool grows_on_save() const;
    // Saves the payloads `state` holds instead of the session's own, with the session's header and
    // keys, so that a change can be written while the session still shows what is on disk. It never
    // moves the vault: for a state that needs a larger bucket (`grows_on_save` once it is in place) it
    // answers RebucketRequired, and the caller saves through `save` instead.
    [[nodiscard]] std::expected<void, error::SaveError> save(storage::Storage& storage,
                                                             const std::filesystem::path& path,
                                                             const SessionSnapshot& state) const;

    // --- grant-log appends saved before the session shows them: made ready, saved, then taken on,
    // while the session shows what is on disk throughout and nothing else changes it ---
    // Whether `selector` names the outer payload: empty, or the default entry's id text.
    [[nodiscard]] bool names_outer(std::string_view selector) const noexcept;
    // The outer payload's `SessionPayload::appending`; the session is not changed.
    [[nodiscard]] std::expected<GrantAppend, ResolveError>
    outer_appending(std::vector<payload::GrantEvent> events) const;
    // Whether a save of the outer payload with `append` taken on would move the vault into a larger
    // bucket (as `grows_on_save` says once it is taken on): such an append is made the usual way and
    // saved through `save` instead, which moves the vault.
    [[nodiscard]] bool grows_with(const GrantAppend& append) const;
    // Saves the outer payload with `append` taken on, as the state-saving `save` does (never moving).
    [[nodiscard]] std::expected<void, error::SaveError>
    save(storage::Storage& storage, const std::filesystem::path& path, const GrantAppend& append) const;
    // The outer payload's `SessionPayload::take_on`.
    [[nodiscard]] bool take_on(GrantAppend append);

    // After a credential change made through another full session of the same file (a password change
    // checks the old password on an unlock of its own), takes over the slot sets it saved, so that this
    // session's next save does not write back the sets of the old credential. Nothing happens unless
    // `from` has full authority, both hold the same header and this session's outer payload is the same
    // region's (a duress session holds the decoy's, which has no slot sets).
    void adopt_bucket_slots(const Session& from);

    // --- changes ---
    // A change of the current payload. With a named vault selected, the change and the reseal of that
    // vault into its outer entry are made on copies and committed together: a refusal anywhere leaves
    // both payloads as they were.
    [[nodiscard]] std::expected<void, ResolveError> change_current(PayloadChange change);
    // Many changes of the current payload as one, under the same protocol and with one encoding at the
    // end (a bulk import would otherwise re-encode the whole payload once per item).
    [[nodiscard]] std::expected<void, ResolveError> edit_current(const PayloadEdit& edit);
    // A change of the outer payload, whichever vault is selected (the vault settings live there).
    [[nodiscard]] std::expected<void, ResolveError> change_outer(PayloadChange change);
    [[nodiscard]] std::expected<void, ResolveError> upsert_item(payload::ItemWire item) {
        return change_current(change::UpsertItem{std::move(item)});
    }
    [[nodiscard]] std::expected<void, ResolveError> delete_item(const payload::ItemId& id) {
        return change_current(change::DeleteItem{id});
    }

    // --- operations on a vault named by a selector: empty or the default entry's id text for the outer
    // payload, else a vault id as 32 hexadecimal digits ---
    [[nodiscard]] std::expected<void, ResolveError> append_grant_event_to(std::string_view selector,
                                                                          payload::GrantEvent event);
    // The same for many events, appended in order as one change of that vault's payload.
    [[nodiscard]] std::expected<void, ResolveError>
    append_grant_events_to(std::string_view selector, std::vector<payload::GrantEvent> events);
    [[nodiscard]] std::expected<ItemTitle, ResolveError> item_title_for_grant(std::string_view selector,
                                                                              const payload::ItemId& item,
                                                                              std::string_view field) const;
    [[nodiscard]] std::expected<zorv_crypto::SecretBytes, ResolveError>
    secret_field_value(std::string_view selector, const payload::ItemId& item, std::string_view field) const;

    // --- named vaults (named_vaults.cpp) ---
    [[nodiscard]] std::expected<VaultSummary, ResolveError> add_vault(std::string_view name,
                                                                      bool duress_visible);
    [[nodiscard]] std::vector<VaultSummary> list_vaults() const;
    [[nodiscard]] std::vector<VaultSummary> find_vaults(std::string_view query) const;
    [[nodiscard]] std::expected<VaultSummary, ResolveError> select_vault(std::string_view query);
    [[nodiscard]] std::expected<VaultSummary, ResolveError> rename_vault(std::string_view query,
                                                                         std::string_view new_name);

    // --- undo ---
    [[nodiscard]] SessionSnapshot snapshot() const;
    void restore(SessionSnapshot snapshot) noexcept;
    // Puts `snapshot` back, as `restore` does, and gives what it replaced (nothing is copied).
    [[nodiscard]] SessionSnapshot exchange(SessionSnapshot snapshot) noexcept;

    // Ends the session: every key, encoding and secret value it holds is wiped as it is dropped.
    static void lock(Session session) noexcept;

private:
    struct Resolved;
    [[nodiscard]] std::expected<Resolved, ResolveError> resolve(std::string_view selector) const;
    [[nodiscard]] std::expected<SessionPayload, ResolveError>
    resealed_outer(const SessionPayload& inner) const;
    [[nodiscard]] std::optional<SessionPayload> open_named(const payload::VaultEntry& entry,
                                                           const zorv_crypto::keys::Dek& key) const;
    [[nodiscard]] std::uint64_t named_item_count(const payload::VaultEntry& entry) const;
    // Whether an outer payload of this many bytes moves the vault into a larger bucket on a save.
    [[nodiscard]] bool grows_to_hold(std::size_t payload_bytes) const;
    // The outer payload with its named vaults' contents sealed for `header`, nothing when none has any,
    // RebucketRequired when they cannot be sealed again.
    [[nodiscard]] std::expected<std::optional<SessionPayload>, error::SaveError>
    outer_resealed_for(format::HeaderView header) const;

    UnlockedVault vault_;
    storage::Hold hold_;
};

} // namespace zorv_core::session
