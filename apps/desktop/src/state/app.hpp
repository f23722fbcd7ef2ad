#pragma once
// The one application state object. A `ZorvApp` is a bundle of shared handles: copying it copies the
// references, so every copy (the shell's, the control socket's, a background thread's) sees and
// changes the same state. Each handle has its own lock; no lock covers the whole object, and no
// operation holds two of these locks at once.
//
// Vault work that derives keys, seals or writes the file runs as one job on the runtime's blocking
// pool: the operations that do it copy what they need out of the state, hand the job to the pool and
// wait for it (their callers are runtime tasks and socket connection threads, never the main thread).
// A job that throws did not complete and answers the operation's failure code. Each change job holds
// the session lock from its first check through the save that ends it; a change whose save fails is
// undone in memory, so the open session always matches what the last successful save wrote.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard.hpp"
#include "duration.hpp"
#include "error.hpp"
#include "events.hpp"
#include "items/draft.hpp"
#include "items/tool_ports.hpp"
#include "items/views.hpp"
#include "platform/keychain.hpp"
#include "runtime.hpp"
#include "secure_clipboard.hpp"
#include "state/ports.hpp"
#include "vault_dto.hpp"
#include "zorv/core/payload/settings.hpp"
#include "zorv/core/recovery/rendered_shares.hpp"
#include "zorv/core/session.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/core/unlock.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state {

using zorv_core::session::Session;
using zorv_core::session::VaultSummary;

// The session slot: the open session (none: locked) behind the session mutex. `lock_epoch` counts the
// locks; an unlock that started before a lock does not install its session after it.
struct SessionSlot {
    std::mutex mutex;
    std::optional<Session> session;
    std::uint64_t lock_epoch = 0;
};

// What the state uses outside itself. Every member may be left empty: the constructors fill in the
// program's own (a new shared runtime, the file system, Argon2id, no biometric keychain, the steady
// clock, no events). Tests and the headless shell put fakes here.
struct StatePorts {
    std::shared_ptr<runtime::SharedRuntime> runtime;
    std::shared_ptr<zorv_core::storage::Storage> storage;
    // The unlock's expensive steps; only tests replace them.
    std::shared_ptr<const zorv_core::unlock::UnlockWork> unlock_work;
    std::shared_ptr<const platform::keychain::BioKeyPresence> keychain;
    std::shared_ptr<const MonotonicClock> clock;
    // Reads the one-time-code parameters of authenticator items while they are built. Without one,
    // no authenticator item passes the build.
    std::shared_ptr<const items::OtpParamsReader> otp;
    // Receives "zorv://items-changed" after every successful change of the vault contents.
    std::shared_ptr<events::EventSink> events;
};

class ZorvApp {
public:
    // The state with the given vault path and no proxy on unlock (`new` is a keyword, hence the name).
    [[nodiscard]] static ZorvApp create_new(std::optional<std::filesystem::path> vault_path,
                                            StatePorts ports = {});
    // The state of the real program: the vault path from `ZORV_VAULT` when it is set and not empty
    // (taken literally), else none; the proxy is wanted on every session install.
    [[nodiscard]] static ZorvApp from_environment(StatePorts ports = {});

    // ---- vault path, status, session slot ----

    [[nodiscard]] std::optional<std::filesystem::path> vault_path() const;
    void set_vault_path(std::optional<std::filesystem::path> path) const;

    // vault_exists: a regular file at the path (symbolic links followed); unlocked: a session is open;
    // biometric_enrolled: the keychain holds the biometric key item and the sidecar is a regular file.
    // Every failing query gives false.
    [[nodiscard]] dto::VaultStatusDto status() const;
    [[nodiscard]] bool is_unlocked() const;
    // True when the open session was unlocked with full authority (not a duress or biometric open).
    [[nodiscard]] bool has_full_session() const;

    // Makes a freshly opened session the current one: ends the per-session services outside the
    // state (agent keys, key tags, grants, grant requests, proxy), then replaces the session under
    // the session lock, wiping the one it replaces. Does not start the proxy.
    void install(Session session) const;
    // The same, unless a lock ran since `epoch` (read with `lock_epoch` before the session was
    // opened): then the new session is wiped instead and false is answered.
    [[nodiscard]] bool install_unless_locked_since(Session session, std::uint64_t epoch) const;
    [[nodiscard]] std::uint64_t lock_epoch() const;
    // Drops the open session (its keys and payloads are wiped), raises the lock epoch. Nothing else
    // of the lock path; see `lock::fire`. Locking a locked state only repeats the clearing.
    void lock() const;

    [[nodiscard]] bool proxy_wanted() const noexcept { return proxy_wanted_; }
    // Calls the services' `ensure_proxy` when the proxy is wanted; the unlock flows call it after
    // installing a session and ignore what happens.
    void ensure_proxy_if_wanted() const;
    // The shell's implementation of the per-session services; until one is set, install ends none.
    void set_session_services(std::shared_ptr<SessionServices> services) const;

    // ---- unlock and recovery cards ----

    // Whether a typed recovery share belongs to another vault than the file at the vault path: false
    // when its hint matches (or it carries none), true when it differs. "unlock_failed" without a
    // vault path, for a share that does not decode, and for a file that cannot be read or has no valid
    // header. Reads the file; never writes.
    [[nodiscard]] std::expected<bool, error::IpcError>
    check_share_hint(zorv_crypto::SecretString share) const;

    // Opens the vault at the vault path with the password on the blocking pool, then installs the
    // session and starts the proxy when wanted. Every failure (no path, wrong password, missing or
    // damaged file, a job that did not complete, a lock while the keys were derived) is
    // "unlock_failed". The password is wiped on every path.
    [[nodiscard]] std::expected<dto::VaultInfoDto, error::IpcError>
    unlock(zorv_crypto::SecretString password) const;

    // ---- reads (each under one short hold of the session lock; "locked" without a session) ----

    [[nodiscard]] std::expected<std::vector<items::ItemSummaryDto>, error::IpcError> list_items() const;
    [[nodiscard]] std::expected<std::vector<std::string>, error::IpcError> list_catalog_tags() const;
    [[nodiscard]] std::expected<zorv_core::payload::Settings, error::IpcError> get_settings() const;
    // "not_found" for an id that is not 32 lower-case hexadecimal digits or names no item;
    // "kind_mismatch" for an item of a kind this version does not know.
    [[nodiscard]] std::expected<items::ItemDetailDto, error::IpcError> get_item(std::string id) const;
    [[nodiscard]] std::expected<std::vector<items::ItemSummaryDto>, error::IpcError>
    search_items(std::string query) const;

    // ---- auto-lock inputs ----

    // The outer payload's auto-lock timeout in whole seconds (300 without a decoded payload); zero
    // when locked.
    [[nodiscard]] Duration auto_lock_timeout() const;
    // Focus gained clears the focus-loss instant; focus lost records now unless an instant is kept.
    void note_focus(bool focused) const;
    // Time since the main window lost focus (zero if the clock went back); none while focused.
    [[nodiscard]] std::optional<Duration> unfocused_idle() const;

    // ---- item and catalog changes (one pool job each; "zorv://items-changed" after a success) ----

    [[nodiscard]] std::expected<items::ItemSummaryDto, error::IpcError>
    create_item(items::ItemDraftDto draft) const;
    [[nodiscard]] std::expected<items::ItemSummaryDto, error::IpcError>
    update_item(std::string id, items::ItemDraftDto draft) const;
    [[nodiscard]] std::expected<void, error::IpcError> delete_item(std::string id) const;
    [[nodiscard]] std::expected<void, error::IpcError> set_catalog_tags(std::vector<std::string> tags) const;

    // The jobs themselves, run on the calling thread. `path` is the vault path read when the
    // operation started. They emit nothing.
    [[nodiscard]] std::expected<items::ItemSummaryDto, error::IpcError>
    create_item_blocking(const std::optional<std::filesystem::path>& path, items::ItemDraftDto draft) const;
    [[nodiscard]] std::expected<items::ItemSummaryDto, error::IpcError>
    update_item_blocking(const std::optional<std::filesystem::path>& path, std::string_view id,
                         items::ItemDraftDto draft) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    delete_item_blocking(const std::optional<std::filesystem::path>& path, std::string_view id) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_catalog_tags_blocking(const std::optional<std::filesystem::path>& path,
                              std::vector<std::string> tags) const;

    // ---- settings (outer payload; no event) ----

    [[nodiscard]] std::expected<void, error::IpcError> set_auto_lock_timeout(std::uint32_t secs) const;
    [[nodiscard]] std::expected<void, error::IpcError> set_phosphor(zorv_core::payload::Phosphor v) const;
    [[nodiscard]] std::expected<void, error::IpcError> set_typeface(zorv_core::payload::Typeface v) const;
    [[nodiscard]] std::expected<void, error::IpcError> set_text_size(zorv_core::payload::TextSize v) const;

    [[nodiscard]] std::expected<void, error::IpcError>
    set_auto_lock_timeout_blocking(const std::optional<std::filesystem::path>& path,
                                   std::uint32_t secs) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_phosphor_blocking(const std::optional<std::filesystem::path>& path,
                          zorv_core::payload::Phosphor v) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_typeface_blocking(const std::optional<std::filesystem::path>& path,
                          zorv_core::payload::Typeface v) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_text_size_blocking(const std::optional<std::filesystem::path>& path,
                           zorv_core::payload::TextSize v) const;

    // ---- named vaults ----

    [[nodiscard]] std::expected<std::vector<VaultSummary>, error::IpcError> list_named_vaults() const;
    // Makes the vault with that name or id (ASCII case ignored) the active one; nothing is written.
    // "zorv://items-changed" after a success.
    [[nodiscard]] std::expected<VaultSummary, error::IpcError>
    select_named_vault(std::string_view query) const;
    // Re-selects the vault of that name when exactly one matches; silent, no event.
    void restore_last_vault(std::string_view name) const;
    [[nodiscard]] std::expected<VaultSummary, error::IpcError> add_named_vault(std::string name,
                                                                               bool listed) const;
    [[nodiscard]] std::expected<VaultSummary, error::IpcError> rename_named_vault(std::string name,
                                                                                  std::string new_name) const;

    [[nodiscard]] std::expected<VaultSummary, error::IpcError>
    add_named_vault_blocking(const std::optional<std::filesystem::path>& path, std::string_view name,
                             bool listed) const;
    [[nodiscard]] std::expected<VaultSummary, error::IpcError>
    rename_named_vault_blocking(const std::optional<std::filesystem::path>& path, std::string_view name,
                                std::string_view new_name) const;

    // Emits "zorv://items-changed" through the state's event sink, if it has one.
    void items_changed() const;

    // ---- shared handles ----

    [[nodiscard]] const std::shared_ptr<SessionSlot>& session_slot() const noexcept { return session_; }
    [[nodiscard]] const std::shared_ptr<clipboard::ClipboardGuard>& clipboard_guard() const noexcept {
        return clipboard_;
    }
    [[nodiscard]] const std::shared_ptr<secure_clipboard::SecureClipboardSlot>&
    secure_clipboard() const noexcept {
        return secure_clipboard_;
    }
    [[nodiscard]] runtime::SharedRuntime& runtime() const noexcept { return *ports_->runtime; }
    // The ports the state was built with, every member present.
    [[nodiscard]] const std::shared_ptr<const StatePorts>& ports() const noexcept { return ports_; }

private:
    struct Focus {
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> unfocused_since;
    };
    struct PathSlot {
        std::mutex mutex;
        std::optional<std::filesystem::path> path;
    };
    struct ServicesSlot {
        std::mutex mutex;
        std::shared_ptr<SessionServices> services;
    };

    ZorvApp(std::optional<std::filesystem::path> vault_path, StatePorts ports, bool proxy_wanted);

    [[nodiscard]] std::shared_ptr<SessionServices> services() const;

    std::shared_ptr<const StatePorts> ports_;
    std::shared_ptr<PathSlot> vault_path_;
    std::shared_ptr<SessionSlot> session_;
    std::shared_ptr<clipboard::ClipboardGuard> clipboard_;
    std::shared_ptr<secure_clipboard::SecureClipboardSlot> secure_clipboard_;
    std::shared_ptr<Focus> focus_;
    std::shared_ptr<ServicesSlot> services_;
    bool proxy_wanted_ = false;
};

// The recovery cards of a split as the page receives them, in card order; the words move from card
// to record and the cards are wiped.
[[nodiscard]] std::vector<dto::ShareDto> shares_to_dto(zorv_core::recovery::RenderedShares shares);

// The biometric sidecar file: "zorv/bio.slot" under the XDG data directory ($XDG_DATA_HOME when it is
// an absolute path, else $HOME/.local/share, the home directory taken from the account entry when
// HOME is unset or empty). None when no home directory is known.
[[nodiscard]] std::optional<std::filesystem::path> sidecar_path();

} // namespace zorv_app::state
