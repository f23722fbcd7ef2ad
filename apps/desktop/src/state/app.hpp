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
// the session locks from its first check through the save that ends it; a change whose save fails is
// undone in memory, so the open session always matches what the last successful save wrote. Grant-log
// appends are the exception: they are written in batches by one of their callers (append_queue.hpp),
// and reads go on while a batch is being written.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "commands/dto.hpp"
#include "state/duration.hpp"
#include "commands/error.hpp"
#include "commands/events.hpp"
#include "import/pipeline.hpp"
#include "items/draft.hpp"
#include "items/tool_ports.hpp"
#include "items/views.hpp"
#include "platform/backup_exclusion.hpp"
#include "platform/keychain.hpp"
#include "runtime/runtime.hpp"
#include "clipboard/secure_clipboard.hpp"
#include "tools/health.hpp"
#include "tools/totp.hpp"
#include "state/append_queue.hpp"
#include "state/clipboard.hpp"
#include "state/items.hpp"
#include "state/named_vaults.hpp"
#include "state/ports.hpp"
#include "state/reveal.hpp"
#include "state/settings.hpp"
#include "state/vault_lifecycle.hpp"
#include "commands/vault_dto.hpp"
#include "grants/agent_keys.hpp"
#include "grants/grant_keys.hpp"
#include "grants/grants.hpp"
#include "grants/request_queue.hpp"
#include "zorv/core/create.hpp"
#include "zorv/core/env_branch.hpp"
#include "zorv/core/env_template.hpp"
#include "zorv/core/payload/settings.hpp"
#include "zorv/core/recovery/rendered_shares.hpp"
#include "zorv/core/session.hpp"
#include "zorv/core/storage.hpp"
#include "zorv/core/unlock.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app {
class AppHandle;
}

namespace zorv_app::state {

using zorv_core::session::Session;
using zorv_core::session::VaultSummary;

// What opened a session. A single-region session opened by a credential is a duress session (the
// password opened the decoy region); one opened by the biometric key holds the vault's main region.
enum class OpenedBy : std::uint8_t {
    Credential,   // the password, the recovery cards, or the creation of the vault
    BiometricKey, // the keychain's key and the sidecar
};

// The session slot: the open session (none: locked) and what opened it, behind the session mutex.
// `lock_epoch` counts the locks; an unlock that started before a lock does not install its session
// after it.
//
// Two locks guard it. `writer` is the one writer lock of the vault file and of the session: every
// change of the session and every save of the open session holds it, and so do the other writers of
// the file (the password change's re-sealing, the recovery's re-keying), so that no write is based on
// a file another write has replaced meanwhile. `mutex` guards what readers see: every read holds it,
// and every change takes it after `writer` (`WriterHold`). A change saved the usual way holds both
// from its check through its save; a batch of grant-log appends holds `mutex` only while it is
// applied and while its saved result is put in place, so that reads do not wait for its disk write
// and never see an append before it is on disk.
struct SessionSlot {
    std::mutex writer;
    std::mutex mutex;
    std::optional<Session> session;
    OpenedBy opened_by = OpenedBy::Credential;
    std::uint64_t lock_epoch = 0;
    // The `list_items` answer for the session as it stands (see `ItemOps::listed_text`). Every change
    // of the session, under the mutex, calls `changed()`.
    std::shared_ptr<const zorv_crypto::SecretString> listed;
    void changed() noexcept { listed.reset(); }
    // Grant-log appends waiting to be written together (see append_queue.hpp).
    AppendQueue appends;
};

// Both locks of the session slot, `writer` first: what every change of the session holds.
using WriterHold = std::scoped_lock<std::mutex, std::mutex>;

// The import file chosen last (kept so that a KeePass import can ask for its password and read the
// same file), and the records of the last successful preview. Each has its own mutex, held only to
// read, take or replace the content; lock and install empty both.
struct ImportSourceSlot {
    std::mutex mutex;
    std::optional<import::ImportSource> source;
};
struct ImportPreviewSlot {
    std::mutex mutex;
    std::optional<import::StagedImport> staged;
};

// The last health findings per item id text, written only by the two health commands; lock and
// install empty it. Readers take the shared lock, the commands the exclusive one.
struct HealthCache {
    std::shared_mutex mutex;
    std::map<std::string, std::vector<health::Finding>, std::less<>> findings;
};

// What the state uses outside itself. Every member may be left empty: the constructors fill in the
// program's own (a new shared runtime, the file system, Argon2id, the Linux keychain, the steady
// clock, no events, the timed calibration). Tests and the headless shell put fakes here.
struct StatePorts {
    std::shared_ptr<runtime::SharedRuntime> runtime;
    std::shared_ptr<zorv_core::storage::Storage> storage;
    // The unlock's expensive steps; only tests replace them.
    std::shared_ptr<const zorv_core::unlock::UnlockWork> unlock_work;
    std::shared_ptr<platform::keychain::Keychain> keychain;
    std::shared_ptr<const MonotonicClock> clock;
    // Reads the one-time-code parameters of authenticator items while they are built. Without one,
    // the program's own one-time-code reader does.
    std::shared_ptr<const items::OtpParamsReader> otp;
    // Receives "zorv://items-changed" after every successful change of the vault contents.
    std::shared_ptr<events::EventSink> events;
    // Scores new master passwords. Without one, the program's own estimator does.
    std::shared_ptr<const items::PasswordStrength> strength;
    // Chooses the key-derivation cost of a new vault; only tests replace it.
    std::shared_ptr<const zorv_core::save::Calibrator> calibrator;
    // The expiry clock of secure-clipboard sessions; only tests replace it.
    std::shared_ptr<const WallClock> wall_clock;
    // Shows grant-request notifications when the state has them switched on. Without one nothing is
    // shown; the desktop program puts the session bus's notification server here.
    std::shared_ptr<grants::Notifier> notifier;
    // Keeps the vault file out of backups. Without one, Linux's answer: there is no such thing.
    std::shared_ptr<platform::BackupExclusion> backup_exclusion;
};

// What a grant-request scope resolved to.
struct ResolvedScope {
    std::string item_id; // 32 lower-case hex digits when well formed
    std::string title;
    std::string field;
};

// A request handed to the queue: its id and what the queue answered.
struct FiledRequest {
    std::string request_id;
    request_queue::EnqueueOutcome outcome;
};

// The state's operations are grouped by concern into the interfaces the commands use (a command file
// includes only the one it needs); the handle below implements all of them and adds what the shell,
// the lock path and the sessions' services need.
class ZorvApp final : public VaultLifecycleOps,
                      public ItemOps,
                      public SettingsOps,
                      public NamedVaultOps,
                      public RevealOps,
                      public ClipboardOps {
public:
    // Managed by the application handle, the state is also found under each of these.
    using ManagedAs =
        std::tuple<VaultLifecycleOps, ItemOps, SettingsOps, NamedVaultOps, RevealOps, ClipboardOps>;

    // The state with the given vault path and, unless asked for, no proxy on unlock (`new` is a
    // keyword, hence the name). System notifications for grant requests are off unless `notifications`
    // (the headless shell's switch) turns them on.
    [[nodiscard]] static ZorvApp create_new(std::optional<std::filesystem::path> vault_path,
                                            StatePorts ports = {}, bool notifications = false,
                                            bool proxy_wanted = false);
    // The state of the real program: the vault path from `ZORV_VAULT` when it is set and not empty
    // (taken literally), else none; the proxy is wanted on every session install and system
    // notifications for grant requests are on.
    [[nodiscard]] static ZorvApp from_environment(StatePorts ports = {});

    // ---- vault path, status, session slot ----

    [[nodiscard]] std::optional<std::filesystem::path> vault_path() const;
    void set_vault_path(std::optional<std::filesystem::path> path) const;

    [[nodiscard]] bool is_unlocked() const;
    // True when the open session was unlocked with full authority (not a duress or biometric open).
    [[nodiscard]] bool has_full_session() const override;

    // Makes a freshly opened session the current one: ends the per-session services outside the
    // state (agent keys, key tags, grants, grant requests, proxy), then replaces the session under
    // the session lock, wiping the one it replaces, and empties the import slots and the health
    // cache. Does not start the proxy.
    void install(Session session, OpenedBy opened_by = OpenedBy::Credential) const;
    // The same, unless a lock ran since `epoch` (read with `lock_epoch` before the session was
    // opened): then the new session is wiped instead and false is answered.
    [[nodiscard]] bool install_unless_locked_since(Session session, std::uint64_t epoch,
                                                   OpenedBy opened_by = OpenedBy::Credential) const;
    [[nodiscard]] std::uint64_t lock_epoch() const;
    // Drops the open session (its keys and payloads are wiped), raises the lock epoch and empties the
    // import slots and the health cache (the staged records wipe their secrets). Nothing else
    // of the lock path; see `lock::fire`. Locking a locked state only repeats the clearing.
    void lock() const;

    [[nodiscard]] bool proxy_wanted() const noexcept { return proxy_wanted_; }
    // Calls `ensure_proxy` when the proxy is wanted; the unlock flows call it after installing a
    // session and ignore what happens.
    void ensure_proxy_if_wanted() const;
    // Starts the proxy through the session services unless it runs: its port, "proxy_bind", or
    // "locked" without a session, checked under the same hold of the session lock as the start.
    // Without services nothing is started and the answer is the fixed port.
    [[nodiscard]] std::expected<std::uint16_t, error::IpcError> ensure_proxy() const;
    // The shell's implementation of the per-session services; until one is set, only the grants end.
    void set_session_services(std::shared_ptr<SessionServices> services) const;
    // Ends everything a session made possible outside the vault, in the order agent keys, key tags,
    // grants, grant requests, proxy. `install` runs it, and so must the shell's lock effects.
    void end_session_services() const;

    // ---- the vault file on disk: backup exclusion and exports (exports.cpp) ----
    // An export never writes its destination directly: a new sibling (the destination with its
    // extension replaced by "zorv.tmp" for the vault, "tmp" for the grant log, then a random suffix)
    // is created exclusively with mode 0600, written, flushed and renamed over the destination, and
    // the directory is flushed; on failure the sibling is removed, the destination is as it was, and
    // the answer is "storage". The panel forms answer false when the user chose nothing.

    [[nodiscard]] std::expected<bool, error::IpcError> get_tmutil_exclusion() const;
    [[nodiscard]] std::expected<void, error::IpcError> set_tmutil_exclusion(bool excluded) const;
    // "locked" without a session, "storage" without a vault path, both before any panel.
    [[nodiscard]] std::expected<bool, error::IpcError> export_vault(const AppHandle& app) const;
    // A destination that is the vault file itself (also through links) is success with nothing written.
    [[nodiscard]] std::expected<void, error::IpcError> export_vault_to(const std::filesystem::path& destination) const;
    // `format` is exactly "csv" or "json" ("kind_mismatch" before any panel); "locked" without a session.
    [[nodiscard]] std::expected<bool, error::IpcError> export_grant_log(const AppHandle& app, std::string_view format,
                                                                        bool include_handles) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    export_grant_log_to(const std::filesystem::path& destination, std::string_view format,
                        bool include_handles) const;

    // ---- the vault's lifecycle (vault_lifecycle.hpp; unlock.cpp, vault_open.cpp, credentials.cpp) ----

    [[nodiscard]] dto::VaultStatusDto status() const override;
    [[nodiscard]] std::expected<bool, error::IpcError>
    check_share_hint(zorv_crypto::SecretString share) const override;
    [[nodiscard]] std::expected<dto::VaultInfoDto, error::IpcError>
    unlock(zorv_crypto::SecretString password) const override;
    [[nodiscard]] std::expected<dto::CreateResponseDto, error::IpcError>
    create_vault(zorv_crypto::SecretString password, std::optional<zorv_crypto::SecretString> duress_password,
                 std::optional<std::uint8_t> k, std::optional<std::uint8_t> n) const override;
    [[nodiscard]] std::expected<dto::VaultInfoDto, error::IpcError> open_biometric() const override;
    [[nodiscard]] std::expected<dto::VaultInfoDto, error::IpcError>
    recover_vault(std::vector<zorv_crypto::SecretString> shares,
                  zorv_crypto::SecretString new_password) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    change_password(zorv_crypto::SecretString old_password,
                    zorv_crypto::SecretString new_password) const override;
    [[nodiscard]] std::expected<std::vector<dto::ShareDto>, error::IpcError>
    generate_recovery_shares(std::uint8_t k, std::uint8_t n, zorv_crypto::SecretString password,
                             std::vector<zorv_crypto::SecretString> old_shares) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_biometric_enabled(bool enabled, std::optional<zorv_crypto::SecretString> password) const override;
    [[nodiscard]] std::expected<void, error::IpcError> save_vault() const override;

    // ---- items (items.hpp; items.cpp) ----

    [[nodiscard]] std::expected<std::vector<items::ItemSummaryDto>, error::IpcError>
    list_items() const override;
    [[nodiscard]] std::expected<std::vector<std::string>, error::IpcError> list_catalog_tags() const override;
    [[nodiscard]] std::expected<items::ItemDetailDto, error::IpcError>
    get_item(std::string id) const override;
    [[nodiscard]] std::expected<std::vector<items::ItemSummaryDto>, error::IpcError>
    search_items(std::string query) const override;
    [[nodiscard]] std::expected<std::shared_ptr<const zorv_crypto::SecretString>, error::IpcError>
    listed_text(const ListWriter& write) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    visit_matching(std::string_view query, const ItemVisitor& each) const override;
    [[nodiscard]] std::expected<items::ItemSummaryDto, error::IpcError>
    create_item(items::ItemDraftDto draft) const override;
    [[nodiscard]] std::expected<items::ItemSummaryDto, error::IpcError>
    update_item(std::string id, items::ItemDraftDto draft) const override;
    [[nodiscard]] std::expected<void, error::IpcError> delete_item(std::string id) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_catalog_tags(std::vector<std::string> tags) const override;

    // ---- auto-lock inputs ----

    // The outer payload's auto-lock timeout in whole seconds (300 without a decoded payload); zero
    // when locked.
    [[nodiscard]] Duration auto_lock_timeout() const;
    // Focus gained clears the focus-loss instant; focus lost records now unless an instant is kept.
    void note_focus(bool focused) const;
    // Time since the main window lost focus (zero if the clock went back); none while focused.
    [[nodiscard]] std::optional<Duration> unfocused_idle() const;

    // The item change jobs themselves, run on the calling thread. `path` is the vault path read when the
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

    // ---- settings (settings.hpp; settings.cpp) ----

    [[nodiscard]] std::expected<zorv_core::payload::Settings, error::IpcError> get_settings() const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_auto_lock_timeout(std::uint32_t secs) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_phosphor(zorv_core::payload::Phosphor v) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_typeface(zorv_core::payload::Typeface v) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    set_text_size(zorv_core::payload::TextSize v) const override;

    // ---- named vaults (named_vaults.hpp; named_vaults.cpp) ----

    [[nodiscard]] std::expected<std::vector<VaultSummary>, error::IpcError>
    list_named_vaults() const override;
    [[nodiscard]] std::expected<VaultSummary, error::IpcError>
    select_named_vault(std::string_view query) const override;
    void restore_last_vault(std::string_view name) const override;
    [[nodiscard]] std::expected<VaultSummary, error::IpcError> add_named_vault(std::string name,
                                                                               bool listed) const override;
    [[nodiscard]] std::expected<VaultSummary, error::IpcError>
    rename_named_vault(std::string name, std::string new_name) const override;

    [[nodiscard]] std::expected<VaultSummary, error::IpcError>
    add_named_vault_blocking(const std::optional<std::filesystem::path>& path, std::string_view name,
                             bool listed) const;
    [[nodiscard]] std::expected<VaultSummary, error::IpcError>
    rename_named_vault_blocking(const std::optional<std::filesystem::path>& path, std::string_view name,
                                std::string_view new_name) const;

    // ---- imports (imports.cpp) ----

    // Reads and parses the chosen file on the blocking pool, previews it against the open vault and
    // stages its records under a fresh preview id, replacing any staged import. Records the
    // finalisation would refuse are named as row problems instead of staged. "locked" without a
    // session (also when a lock ran while the file was read: a lock stops a running key derivation);
    // "storage" for a file or key file that cannot be read; "import_failed" for one that cannot be
    // parsed, is over 64 MiB, or whose records would not fit the largest vault; each with its reason.
    // A long key derivation tells its progress on `progress` ({"done", "total", "stage": "key"}).
    // The password is wiped on every path.
    [[nodiscard]] std::expected<import::ImportPreviewDto, import::ImportError>
    preview_import(import::ImportFormat format, std::filesystem::path file,
                   std::optional<std::filesystem::path> key_file,
                   std::optional<zorv_crypto::SecretString> password, events::EventSink* progress = nullptr) const;
    [[nodiscard]] std::expected<import::ImportPreviewDto, import::ImportError>
    preview_import_blocking(import::ImportFormat format, const std::filesystem::path& file,
                            const std::optional<std::filesystem::path>& key_file,
                            const std::optional<zorv_crypto::SecretString>& password,
                            events::EventSink* progress = nullptr) const;

    // Takes the staged import with exactly this id ("not_found" otherwise, leaving it staged), backs
    // the vault file up ("storage", and the import is staged again) and adds the records on the
    // blocking pool under the session lock, emitting {"done", "total"} progress on `progress` before
    // each record and at the end, then saves once. The loop and its save are one change: when the save
    // fails, the session is as before the first record and the save's code is answered (the staged
    // import stays consumed). "zorv://items-changed" follows a success.
    [[nodiscard]] std::expected<import::ImportReportDto, error::IpcError>
    execute_import(std::string_view preview_id, import::DuplicateResolution rule,
                   events::EventSink& progress) const;
    [[nodiscard]] std::expected<import::ImportReportDto, error::IpcError>
    execute_import_blocking(const std::optional<std::filesystem::path>& path,
                            std::vector<import::ImportRecord> records, import::DuplicateResolution rule,
                            events::EventSink& progress, std::vector<import::LeftOut> left_out = {}) const;

    // ---- health audit (health.cpp) ----

    // Audits every item of the current vault at the wall clock's now (Unix seconds, 0 before 1970)
    // and replaces the whole health cache with the findings, under the session lock then the cache's
    // write lock. "locked" without a session. Runs on the blocking pool.
    [[nodiscard]] std::expected<std::vector<health::Finding>, error::IpcError> check_vault_health() const;
    // Audits one item and replaces its cache entry (an empty list is stored too). "not_found" for an
    // id that is not 32 lower-case hexadecimal digits, before the lock state is looked at, or for no
    // such item; "locked"; "kind_mismatch" for an entry of a kind this version cannot read.
    [[nodiscard]] std::expected<std::vector<health::Finding>, error::IpcError>
    check_item_health(std::string_view id) const;
    [[nodiscard]] const std::shared_ptr<HealthCache>& health_cache() const noexcept { return health_; }

    // Emits "zorv://items-changed" through the state's event sink, if it has one.
    void items_changed() const;
    // Emits "zorv://proxy-owner-unchecked" the same way: the proxy cannot tell its clients' user.
    void proxy_owner_unchecked() const;

    // ---- reveal and copy (reveal.hpp; reveal.cpp) ----

    [[nodiscard]] std::expected<zorv_crypto::SecretString, error::IpcError>
    secret_on_branch(std::string_view id, std::string_view field,
                     std::optional<std::string_view> branch) const override;
    [[nodiscard]] std::expected<zorv_crypto::SecretString, error::IpcError>
    cell_secret(std::string_view id, std::uint32_t index) const override;
    [[nodiscard]] std::expected<zorv_crypto::SecretString, error::IpcError>
    reveal_field_on(std::string_view id, std::string_view field,
                    std::optional<std::string_view> branch) const override;
    [[nodiscard]] std::expected<std::uint32_t, error::IpcError> code_grid(std::string_view id) const override;
    [[nodiscard]] std::expected<zorv_crypto::SecretString, error::IpcError>
    reveal_cell(std::string_view id, std::uint32_t index) const override;
    [[nodiscard]] CopyOutcome copy_field_on(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                            std::string_view id, std::string_view field,
                                            std::optional<std::string_view> branch) const override;
    [[nodiscard]] CopyOutcome copy_cell(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                        std::string_view id, std::uint32_t index) const override;
    [[nodiscard]] CopyOutcome copy_env(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                       std::string_view id,
                                       std::optional<std::string_view> branch) const override;
    [[nodiscard]] CopyOutcome copy_derived(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                           std::string_view id, std::string_view format) const override;
    [[nodiscard]] std::expected<totp::TotpParams, error::IpcError>
    load_totp(std::string_view id) const override;
    [[nodiscard]] std::expected<std::uint8_t, error::IpcError>
    totp_remaining(std::string_view id) const override;
    [[nodiscard]] CopyOutcome copy_totp(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                        std::string_view id) const override;

    // The control socket's copy: a field named "totp" (ASCII case folded) copies the current one-time
    // code of an authenticator item ("kind_mismatch" for other kinds); another name copies the secret
    // field of that name on the default branch ("kind_mismatch" for a text or byte field); no name
    // copies an authenticator's code, else the item's one secret field ("no_such_field" when it has
    // none or several).
    [[nodiscard]] CopyOutcome copy_requested(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                             std::string_view id,
                                             const std::optional<std::string>& field) const;

    // ---- environment resolution for a program started with secrets (resolve.cpp) ----
    // Both hold the session lock once for their whole work, on the caller's thread ("locked" without a
    // session), and give each variable once, in the order its name first appears, with the value of
    // its last occurrence.

    // Literal lines as written; a reference reads the one unbranched text or secret field of that name
    // of the item it names in the current vault. The first reference that fails is the answer:
    // "not_found", "no_such_field", "kind_mismatch".
    [[nodiscard]] std::expected<std::vector<zorv_core::env_branch::EnvVar>, error::IpcError>
    resolve_template(const zorv_core::env_template::Template& parsed) const;
    // The variables of one branch (empty: the default branch) of the environment item a reference names.
    [[nodiscard]] std::expected<std::vector<zorv_core::env_branch::EnvVar>, error::IpcError>
    resolve_env_branch(std::string_view item_reference, std::string_view branch) const;

    // ---- the clipboard and secure clipboard sessions (clipboard.hpp; reveal.cpp, secure_clipboard.cpp) ----

    [[nodiscard]] std::expected<std::uint64_t, error::IpcError>
    put_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host,
                  const zorv_crypto::SecretString& text, std::chrono::seconds delay) const override;
    [[nodiscard]] std::expected<dto::SecureClipboardSetDto, error::IpcError>
    set_secure_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host,
                         const zorv_crypto::SecretString& text, std::uint16_t ttl_seconds) const override;
    [[nodiscard]] std::optional<std::uint16_t>
    secure_clipboard_status(std::string_view session_id) const override;
    void clear_secure_clipboard(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                std::string_view session_id) const override;

    // ---- grants (grants.cpp) ----
    // A grant lives in memory only; its mint, uses, revocation and noticed expiry go to the grant log
    // of the vault it was minted in (decisions to the selected vault's), each with one save of the
    // whole file. Every vault step is one blocking-pool job holding the session lock through its save
    // ("locked" without a session, "storage" without a vault path, a job that does not complete:
    // "storage"); a step that fails leaves the vault as it was. None of them emits an event.

    // The wall clock the grants compare with (seconds and nanoseconds).
    [[nodiscard]] grants::WallTime wall_now() const noexcept;

    // Mints a grant on one field of an item of the selected vault. A service must name a proxy preset
    // ("kind_mismatch" first), whose primary host becomes the destination; then a locked vault answers
    // "locked" before the proxy is started (`ensure_proxy`, whose failure is returned; a started proxy
    // keeps running). The mint step runs with a fresh handle and an expiry of now plus the time to
    // live; the grant then enters the store, and each grant it displaces is logged as revoked,
    // "superseded" (failures of those writes are ignored). Gives the grant's record.
    [[nodiscard]] std::expected<dto::GrantDto, error::IpcError> mint_grant(grants::MintRequest request) const;
    // Uses a grant at `now`: an expired one is removed, its expiry logged (the write's failure
    // ignored), and the answer is "not_found"; an unknown handle: "not_found". Otherwise the use step
    // runs; when it fails the grant is removed without an event and the failure returned. A used grant
    // stays live. The value of the field is never returned.
    [[nodiscard]] std::expected<void, error::IpcError> use_grant(std::string_view handle, grants::WallTime now) const;
    // Removes a grant, logging its expiry (when it had expired) or its revocation, with the reason.
    // An unknown handle is success without an event; a log write refused as "locked" is success, any
    // other failure is returned (the grant stays removed).
    [[nodiscard]] std::expected<void, error::IpcError> revoke_grant(std::string_view handle,
                                                                    std::string reason) const;

    // A copy of the selected vault's grant log, oldest first.
    [[nodiscard]] std::expected<std::vector<zorv_core::payload::GrantEvent>, error::IpcError> grant_log() const;
    // An event about the grant (revocation, expiry, superseding, an automatic use): its fields copied,
    // the reason and operation given, written to the log of the grant's vault ("not_found" when that
    // vault is gone).
    [[nodiscard]] std::expected<void, error::IpcError>
    log_grant_activity(const grants::LiveGrant& grant, std::string reason, zorv_core::payload::GrantLogOp op) const;
    // A use event for one request the proxy forwarded under the grant, with the host and status given.
    [[nodiscard]] std::expected<void, error::IpcError>
    log_proxy_request(const grants::LiveGrant& grant, std::string dest_host, std::string status) const;
    // A decision event written to the selected vault's log.
    [[nodiscard]] std::expected<void, error::IpcError> log_grant_decision(grants::Decision decision) const;
    // Counts one use of the first always-approve rule of the selected vault with exactly this service
    // and alias (the rule's expiry is not looked at) and saves the vault. No such rule: "not_found"; a
    // count already at its limit stays there. Either way nothing is written or saved.
    [[nodiscard]] std::expected<void, error::IpcError> note_rule_use(std::string service, std::string alias) const;

    // The steps themselves, run on the calling thread under the session lock. `now_secs` is the
    // event's time in Unix seconds.
    struct MintedGrant {
        grants::LiveGrant grant;
        bool ssh_private_key = false; // the field is the "private_key" of an SSH-key item
    };
    // Checks the item and field ("not_found" for an id that is not 32 lower-case hex digits or no
    // such item, "no_such_field", "kind_mismatch" for a text field or a byte field other than an SSH
    // key's), builds the grant and saves its mint event to the selected vault's log.
    [[nodiscard]] std::expected<MintedGrant, error::IpcError>
    mint_grant_blocking(const std::optional<std::filesystem::path>& path, const grants::MintRequest& request,
                        std::string_view dest_host, std::string_view handle, grants::WallTime expires,
                        std::int64_t now_secs) const;
    // Queues one grant-log event and waits until a save carrying it returned, with that save's result
    // (group commit, see append_queue.hpp); a lone caller's event is saved at once.
    [[nodiscard]] std::expected<void, error::IpcError> append_to_grant_log(QueuedAppend append) const;
    // The leader's part of `append_to_grant_log`: under both session locks, each append's check, then
    // the events in queue order (one change per run of events for the same vault), all of them applied
    // and then set aside so that readers keep seeing the saved state; then, holding only the writer
    // lock, one save of the changed state; then the saved state is put in place. A failed save fails
    // every append it carried and leaves the session as it was.
    void write_grant_appends(const std::optional<std::filesystem::path>& path, AppendQueue::Batch batch) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    note_rule_use_blocking(const std::optional<std::filesystem::path>& path, std::string_view service,
                           std::string_view alias) const;

    // ---- served SSH-agent keys (served_keys.cpp) ----
    // Keys come out of SSH-key items: the seed from a byte field (normally "private_key"), the public
    // key from the text field "public_key", which must be the seed's own; the title is the comment.

    // Serves the item's key for `ttl` (0 s counts as 1 s, more than 8 hours as 8 hours), replacing a
    // key with the same public key and lifting any grant tag of it, so every agent client is offered
    // it. "locked"; "not_found" (id not 32 lower-case hexadecimal digits, or no such item);
    // "kind_mismatch" (not an SSH key, a field that is not bytes, no 32-byte seed, a public key that
    // does not read or is not the seed's); "no_such_field" (the field or a text "public_key" missing).
    [[nodiscard]] std::expected<zorv_core::agent_boundary::ServedKey, error::IpcError>
    serve_agent_key(std::string_view id, std::string_view field, zorv_core::agent_boundary::Lifetime ttl) const;
    // The same, but the key is tagged with the item in the same step it is served: the agent offers it
    // only while a live grant covers the item.
    [[nodiscard]] std::expected<zorv_core::agent_boundary::ServedKey, error::IpcError>
    serve_grant_key(std::string_view id, std::string_view field, zorv_core::agent_boundary::Lifetime ttl) const;
    [[nodiscard]] static dto::ServedKeyDto served_dto(const zorv_core::agent_boundary::ServedKey& key);
    // Every served key that has not expired by now, in serving order. Never fails.
    [[nodiscard]] std::vector<dto::ServedKeyDto> list_served_keys() const;
    // Stores a raw 32-byte seed as a new SSH-key item titled `title` and serves it for `ttl`. Bytes of
    // another length: "kind_mismatch" before anything else; then the codes of
    // `serve_item_key_blocking`, or of serving (the stored item stays). The seed is wiped on every
    // path. Emits nothing: its caller announces the changed items.
    [[nodiscard]] std::expected<dto::ServedKeyDto, error::IpcError>
    import_agent_key(std::string title, zorv_crypto::SecretBytes key, zorv_core::agent_boundary::Lifetime ttl) const;
    // The import's job: "locked", "storage" without a vault path, the insertion's refusals, the save's
    // codes; a failure leaves the vault unchanged.
    [[nodiscard]] std::expected<void, error::IpcError>
    serve_item_key_blocking(const std::optional<std::filesystem::path>& path, const zorv_core::payload::ItemId& id,
                            std::string_view title, const zorv_crypto::SecretBytes& seed,
                            std::string public_line, std::int64_t now) const;
    // Forgets every served key (wiping its seed) and every key tag; `end_session_services` begins
    // with it.
    void revoke_served_keys() const;

    // ---- grant requests, always-approve rules, proxy exposure (requests.cpp) ----

    // A copy of the first always-approve rule of the current payload for exactly this service and
    // alias that is live now (the current Unix second before its expiry); none when locked.
    [[nodiscard]] std::optional<zorv_core::payload::AlwaysApproveRule> live_rule(std::string_view service,
                                                                                 std::string_view alias) const;
    // Which item and field a scope means, trying in order: a live rule, the newest live proxy grant,
    // the newest logged event with this alias and an item, and a scan of the items (the only
    // candidate titled exactly like the alias, else the only candidate at all). Never fails.
    [[nodiscard]] std::optional<ResolvedScope> resolve_scope(std::string_view service, std::string_view alias,
                                                             grants::WallTime now) const;
    // The live rules of the current payload, in stored order: "locked" without a session.
    [[nodiscard]] std::expected<std::vector<dto::AlwaysApproveDto>, error::IpcError> list_always_approve() const;
    // The pending requests in queue order, each resolved for display: "locked" without a session.
    [[nodiscard]] std::expected<std::vector<dto::GrantRequestDto>, error::IpcError> list_grant_requests() const;
    // A copy of the granted Secret field, read from the grant's own vault: "locked", "not_found" (bad
    // id, vault or item missing), "no_such_field", "kind_mismatch" (not a Secret, unknown kind).
    [[nodiscard]] std::expected<zorv_crypto::SecretBytes, error::IpcError>
    expose_field_for_proxy(const grants::LiveGrant& grant) const;
    // Replaces the callable that tells the window about new grant requests.
    void set_request_hook(std::shared_ptr<const std::function<void()>> hook) const;
    // Runs the request hook, if one is installed, under the hook-slot lock: the hook must not call
    // `set_request_hook` or `signal_requests`.
    void signal_requests() const;
    // Queues a grant request for a scope whose checks passed (a known preset, a session open): a fresh
    // request id, the enqueue at the monotonic now; when stored, the request event in the grant log
    // (its failure ignored), the notification when one is due, and the request hook.
    [[nodiscard]] FiledRequest file_grant_request(request_queue::ScopeKey scope) const;

    // ---- approvals (approvals.cpp) ----
    // The request leaves the queue first: a second decision on an id is "not_found". Decision events
    // are best effort. Approve and confirm answer "kind_mismatch" for a scope that resolves to nothing
    // and end with the minted grant and "zorv://items-changed".

    [[nodiscard]] std::expected<dto::GrantDto, error::IpcError>
    approve_grant_request(std::string_view request_id, std::optional<std::uint32_t> ttl_secs) const;
    // Logs the denial and starts the scope's deny cool-down; no event.
    [[nodiscard]] std::expected<void, error::IpcError> deny_grant_request(std::string_view request_id) const;
    // Stores a rule for the scope (replacing any for the same service and alias) with a clamped grant
    // time to live and an expiry a day after its creation, saves, logs, then mints.
    [[nodiscard]] std::expected<dto::GrantDto, error::IpcError>
    confirm_always_approve(std::string_view request_id, std::optional<std::uint32_t> ttl_secs) const;
    // Removes every rule for exactly this service and alias ("not_found" when none), saves, logs and
    // emits "zorv://items-changed".
    [[nodiscard]] std::expected<void, error::IpcError> revoke_always_approve(std::string service,
                                                                             std::string alias) const;

    [[nodiscard]] const std::shared_ptr<request_queue::RequestQueue>& requests() const noexcept { return requests_; }

    // ---- shared handles ----

    [[nodiscard]] const std::shared_ptr<agent_keys::AgentKeys>& agent_keys() const noexcept { return agent_keys_; }
    // The key provider of the agent socket.
    [[nodiscard]] const std::shared_ptr<grant_keys::GrantGatedKeys>& grant_keys() const noexcept {
        return grant_keys_;
    }
    [[nodiscard]] const std::shared_ptr<grants::Grants>& grants() const noexcept { return grants_; }

    [[nodiscard]] const std::shared_ptr<SessionSlot>& session_slot() const noexcept { return session_; }
    [[nodiscard]] const std::shared_ptr<clipboard::ClipboardGuard>& clipboard_guard() const noexcept {
        return clipboard_;
    }
    [[nodiscard]] const std::shared_ptr<secure_clipboard::SecureClipboardSlot>&
    secure_clipboard() const noexcept {
        return secure_clipboard_;
    }
    [[nodiscard]] const std::shared_ptr<ImportSourceSlot>& import_source() const noexcept { return import_source_; }
    [[nodiscard]] const std::shared_ptr<ImportPreviewSlot>& import_preview() const noexcept {
        return import_preview_;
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
    struct HookSlot {
        std::mutex mutex;
        std::shared_ptr<const std::function<void()>> hook;
    };
    struct ServicesSlot {
        std::mutex mutex;
        std::shared_ptr<SessionServices> services;
    };

    ZorvApp(std::optional<std::filesystem::path> vault_path, StatePorts ports, bool proxy_wanted,
            bool notifications);

    // The rule-list change of confirm and revoke, on the blocking pool under the session lock.
    [[nodiscard]] std::expected<void, error::IpcError>
    store_rule_blocking(const std::optional<std::filesystem::path>& path,
                        zorv_core::payload::AlwaysApproveRule rule) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    drop_rules_blocking(const std::optional<std::filesystem::path>& path, std::string_view service,
                        std::string_view alias) const;

    [[nodiscard]] std::shared_ptr<SessionServices> services() const;
    // Empties the per-session caches: the import slots and the health cache.
    void clear_session_caches() const;

    [[nodiscard]] std::expected<zorv_core::agent_boundary::ServedKey, error::IpcError>
    serve_key(std::string_view id, std::string_view field, zorv_core::agent_boundary::Lifetime ttl,
              bool under_grant) const;

    // Claims the vault file at `path` for this program before a session over it is opened; the session
    // keeps the claim until it ends, so two programs never write one vault. "vault_in_use" while
    // another program has it open, "unsafe_folder" for a folder others can change, `missing` when the
    // folder is not there, "storage" when no claim can be made at all.
    [[nodiscard]] std::expected<zorv_core::storage::Hold, error::IpcError>
    hold_vault(const std::filesystem::path& path, error::IpcError missing) const;

    // The common end of every successful open: the summary of the new session, `install`, then the
    // proxy when wanted. With an epoch, nothing is installed (and nothing answered) when a lock ran
    // since.
    [[nodiscard]] std::optional<dto::VaultInfoDto>
    finish_open(Session session, OpenedBy opened_by, std::optional<std::uint64_t> unless_locked_since) const;

    std::shared_ptr<const StatePorts> ports_;
    std::shared_ptr<PathSlot> vault_path_;
    std::shared_ptr<SessionSlot> session_;
    std::shared_ptr<clipboard::ClipboardGuard> clipboard_;
    std::shared_ptr<secure_clipboard::SecureClipboardSlot> secure_clipboard_;
    std::shared_ptr<Focus> focus_;
    std::shared_ptr<ServicesSlot> services_;
    std::shared_ptr<grants::Grants> grants_;
    std::shared_ptr<agent_keys::AgentKeys> agent_keys_;
    std::shared_ptr<grant_keys::GrantGatedKeys> grant_keys_;
    std::shared_ptr<request_queue::RequestQueue> requests_;
    std::shared_ptr<HookSlot> request_hook_;
    // Held across a whole creation: two at once would both find the path free.
    std::shared_ptr<std::mutex> creating_ = std::make_shared<std::mutex>();
    std::shared_ptr<ImportSourceSlot> import_source_;
    std::shared_ptr<ImportPreviewSlot> import_preview_;
    std::shared_ptr<HealthCache> health_ = std::make_shared<HealthCache>();
    bool proxy_wanted_ = false;
};

// The recovery cards of a split as the page receives them, in card order; the words move from card
// to record and the cards are wiped.
[[nodiscard]] std::vector<dto::ShareDto> shares_to_dto(zorv_core::recovery::RenderedShares shares);

// The XDG data directory: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the
// home directory taken from the account entry when HOME is unset or empty); none without a home.
[[nodiscard]] std::optional<std::filesystem::path> data_home();

// The biometric sidecar file: "zorv/bio.slot" under the XDG data directory ($XDG_DATA_HOME when it is
// an absolute path, else $HOME/.local/share, the home directory taken from the account entry when
// HOME is unset or empty). None when no home directory is known.
[[nodiscard]] std::optional<std::filesystem::path> sidecar_path();

} // namespace zorv_app::state
