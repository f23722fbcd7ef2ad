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

#include <atomic>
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
#include "base/dto.hpp"
#include "state/duration.hpp"
#include "base/error.hpp"
#include "base/events.hpp"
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
#include "state/env.hpp"
#include "state/exports.hpp"
#include "state/grants.hpp"
#include "state/health.hpp"
#include "state/imports.hpp"
#include "state/items.hpp"
#include "state/named_vaults.hpp"
#include "state/ports.hpp"
#include "state/proxy.hpp"
#include "state/requests.hpp"
#include "state/reveal.hpp"
#include "state/served_keys.hpp"
#include "state/session.hpp"
#include "state/settings.hpp"
#include "state/vault_lifecycle.hpp"
#include "base/vault_dto.hpp"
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
    // When the open session was put in place, on the state's monotonic clock.
    std::chrono::steady_clock::time_point opened_at{};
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

// The state's operations are grouped by concern into the interfaces its callers use (the commands,
// the control socket and the proxy each include only the ones they need); the handle below implements
// all of them and adds what the shell, the lock path and the sessions' services need.
class ZorvApp final : public SessionOps,
                      public VaultLifecycleOps,
                      public ItemOps,
                      public SettingsOps,
                      public NamedVaultOps,
                      public RevealOps,
                      public ClipboardOps,
                      public ExportOps,
                      public ImportOps,
                      public HealthOps,
                      public EnvOps,
                      public GrantOps,
                      public RequestOps,
                      public AgentKeyOps,
                      public ProxyOps {
public:
    // Managed by the application handle, the state is also found under each of these.
    using ManagedAs = std::tuple<SessionOps, VaultLifecycleOps, ItemOps, SettingsOps, NamedVaultOps, RevealOps,
                                 ClipboardOps, ExportOps, ImportOps, HealthOps, EnvOps, GrantOps, RequestOps,
                                 AgentKeyOps, ProxyOps>;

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

    // ---- vault path, status, session slot (session.hpp) ----

    [[nodiscard]] std::optional<std::filesystem::path> vault_path() const override;
    void set_vault_path(std::optional<std::filesystem::path> path) const;

    [[nodiscard]] bool is_unlocked() const override;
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
    void lock() const override;
    // The end of the run has begun; from now on no page shows anything. A KeePass preview stops as a
    // lock stops it, without locking: one under way stops its key derivation (and its worker) and is
    // answered as a lock would answer it, and a later one reads nothing. A creation that finishes from
    // now on is taken back (see `create_vault`), since nobody would see its recovery cards. The open
    // session stays for the end to let go once the work under way is done.
    void run_ending() const;

    [[nodiscard]] bool proxy_wanted() const noexcept { return proxy_wanted_; }
    // Calls `ensure_proxy` when the proxy is wanted; the unlock flows call it after installing a
    // session and ignore what happens.
    void ensure_proxy_if_wanted() const;
    // Starts the proxy through the session services unless it runs: its port, "proxy_bind", or
    // "locked" without a session, checked under the same hold of the session lock as the start.
    // Without services nothing is started and the answer is the fixed port.
    [[nodiscard]] std::expected<std::uint16_t, error::IpcError> ensure_proxy() const;
    // The shell's implementation of the per-session services; until one is set, only the grants end.
    void set_session_services(std::shared_ptr<SessionServices> services) const override;
    // Ends everything a session made possible outside the vault, in the order agent keys, key tags,
    // grants, grant requests, proxy. `install` runs it, and so must the shell's lock effects.
    void end_session_services() const override;

    // ---- the vault file on disk: backup exclusion and exports (exports.hpp; exports.cpp) ----

    [[nodiscard]] std::expected<bool, error::IpcError> get_tmutil_exclusion() const override;
    [[nodiscard]] std::expected<void, error::IpcError> set_tmutil_exclusion(bool excluded) const override;
    [[nodiscard]] std::expected<bool, error::IpcError> export_vault(const AppHandle& app) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    export_vault_to(const std::filesystem::path& destination) const override;
    [[nodiscard]] std::expected<bool, error::IpcError> export_grant_log(const AppHandle& app, std::string_view format,
                                                                        bool include_handles) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    export_grant_log_to(const std::filesystem::path& destination, std::string_view format,
                        bool include_handles) const override;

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
    // Time since the open session was put in place by an unlock, a creation or a recovery (zero if
    // the clock went back); none while locked.
    [[nodiscard]] std::optional<Duration> open_for() const;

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

    // ---- imports (imports.hpp; imports.cpp) ----

    [[nodiscard]] std::expected<import::ImportPreviewDto, import::ImportError>
    preview_import(import::ImportFormat format, std::filesystem::path file,
                   std::optional<std::filesystem::path> key_file,
                   std::optional<zorv_crypto::SecretString> password,
                   events::EventSink* progress = nullptr) const override;
    [[nodiscard]] std::expected<import::ImportPreviewDto, import::ImportError>
    preview_import_blocking(import::ImportFormat format, const std::filesystem::path& file,
                            const std::optional<std::filesystem::path>& key_file,
                            const std::optional<zorv_crypto::SecretString>& password,
                            events::EventSink* progress = nullptr) const;

    [[nodiscard]] std::expected<import::ImportReportDto, error::IpcError>
    execute_import(std::string_view preview_id, import::DuplicateResolution rule,
                   events::EventSink& progress) const override;
    [[nodiscard]] std::expected<import::ImportReportDto, error::IpcError>
    execute_import_blocking(const std::optional<std::filesystem::path>& path,
                            std::vector<import::ImportRecord> records, import::DuplicateResolution rule,
                            events::EventSink& progress, std::vector<import::LeftOut> left_out = {}) const;

    // ---- health audit (health.hpp; health.cpp) ----

    [[nodiscard]] std::expected<std::vector<health::Finding>, error::IpcError> check_vault_health() const override;
    [[nodiscard]] std::expected<std::vector<health::Finding>, error::IpcError>
    check_item_health(std::string_view id) const override;
    [[nodiscard]] const std::shared_ptr<HealthCache>& health_cache() const noexcept { return health_; }

    // Emits "zorv://items-changed" through the state's event sink, if it has one.
    void items_changed() const;
    // Emits "zorv://proxy-owner-unchecked" the same way: the proxy cannot tell its clients' user.
    void proxy_owner_unchecked() const override;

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

    [[nodiscard]] CopyOutcome copy_requested(const std::shared_ptr<clipboard::ClipboardHost>& host,
                                             std::string_view id,
                                             const std::optional<std::string>& field) const override;

    // ---- environment resolution for a program started with secrets (env.hpp; resolve.cpp) ----

    [[nodiscard]] std::expected<std::vector<zorv_core::env_branch::EnvVar>, error::IpcError>
    resolve_template(const zorv_core::env_template::Template& parsed) const override;
    [[nodiscard]] std::expected<std::vector<zorv_core::env_branch::EnvVar>, error::IpcError>
    resolve_env_branch(std::string_view item_reference, std::string_view branch) const override;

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

    // ---- grants (grants.hpp; grants.cpp) ----

    [[nodiscard]] grants::WallTime wall_now() const noexcept override;
    [[nodiscard]] std::expected<dto::GrantDto, error::IpcError> mint_grant(grants::MintRequest request) const override;
    [[nodiscard]] std::expected<void, error::IpcError> use_grant(std::string_view handle,
                                                                 grants::WallTime now) const override;
    [[nodiscard]] std::expected<void, error::IpcError> revoke_grant(std::string_view handle,
                                                                    std::string reason) const override;
    [[nodiscard]] std::expected<std::vector<zorv_core::payload::GrantEvent>, error::IpcError>
    grant_log() const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    log_grant_activity(const grants::LiveGrant& grant, std::string reason,
                       zorv_core::payload::GrantLogOp op) const override;
    [[nodiscard]] std::expected<void, error::IpcError>
    log_proxy_request(const grants::LiveGrant& grant, std::string dest_host, std::string status,
                      const std::function<void()>& meanwhile = {}) const override;
    // A decision event written to the selected vault's log.
    [[nodiscard]] std::expected<void, error::IpcError> log_grant_decision(grants::Decision decision) const;
    [[nodiscard]] std::expected<void, error::IpcError> note_rule_use(std::string service,
                                                                     std::string alias) const override;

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
    [[nodiscard]] std::expected<void, error::IpcError>
    append_to_grant_log(QueuedAppend append, const std::function<void()>& meanwhile = {}) const;
    // The leader's part of `append_to_grant_log`: under both session locks, each append's check; when
    // every event goes to the outer payload's log, the events in queue order are made ready beside the
    // session, which keeps showing the saved state (`Session::outer_appending`); then, holding only the
    // writer lock, one save; then, under both locks again, the session takes them on. A failed save
    // fails every append it carried and leaves the session as it was.
    void write_grant_appends(const std::optional<std::filesystem::path>& path, AppendQueue::Batch batch) const;
    // The part of `write_grant_appends` for the appends it carries (checked) that it cannot make ready
    // beside the session (a named vault's, or a batch that moves the vault into a larger bucket): the
    // session is changed, set aside while the save runs and put back, as described there.
    void write_grant_appends_changed(const std::filesystem::path& path,
                                     std::span<QueuedAppend* const> carried) const;
    [[nodiscard]] std::expected<void, error::IpcError>
    note_rule_use_blocking(const std::optional<std::filesystem::path>& path, std::string_view service,
                           std::string_view alias) const;

    // ---- served SSH-agent keys (served_keys.hpp; served_keys.cpp) ----

    [[nodiscard]] std::expected<zorv_core::agent_boundary::ServedKey, error::IpcError>
    serve_agent_key(std::string_view id, std::string_view field,
                    zorv_core::agent_boundary::Lifetime ttl) const override;
    // The same, but the key is tagged with the item in the same step it is served: the agent offers it
    // only while a live grant covers the item.
    [[nodiscard]] std::expected<zorv_core::agent_boundary::ServedKey, error::IpcError>
    serve_grant_key(std::string_view id, std::string_view field, zorv_core::agent_boundary::Lifetime ttl) const;
    [[nodiscard]] std::vector<dto::ServedKeyDto> list_served_keys() const override;
    [[nodiscard]] std::expected<dto::ServedKeyDto, error::IpcError>
    import_agent_key(std::string title, zorv_crypto::SecretBytes key,
                     zorv_core::agent_boundary::Lifetime ttl) const override;
    // The import's job: "locked", "storage" without a vault path, the insertion's refusals, the save's
    // codes; a failure leaves the vault unchanged.
    [[nodiscard]] std::expected<void, error::IpcError>
    serve_item_key_blocking(const std::optional<std::filesystem::path>& path, const zorv_core::payload::ItemId& id,
                            std::string_view title, const zorv_crypto::SecretBytes& seed,
                            std::string public_line, std::int64_t now) const;
    // Forgets every served key (wiping its seed) and every key tag; `end_session_services` begins
    // with it.
    void revoke_served_keys() const;

    // ---- grant requests, always-approve rules, proxy exposure (requests.hpp, proxy.hpp; requests.cpp) ----

    [[nodiscard]] std::optional<zorv_core::payload::AlwaysApproveRule>
    live_rule(std::string_view service, std::string_view alias) const override;
    [[nodiscard]] std::optional<ResolvedScope> resolve_scope(std::string_view service, std::string_view alias,
                                                             grants::WallTime now) const override;
    [[nodiscard]] std::expected<std::vector<dto::AlwaysApproveDto>, error::IpcError>
    list_always_approve() const override;
    [[nodiscard]] std::expected<std::vector<dto::GrantRequestDto>, error::IpcError>
    list_grant_requests() const override;
    [[nodiscard]] std::expected<zorv_crypto::SecretBytes, error::IpcError>
    expose_field_for_proxy(const grants::LiveGrant& grant) const override;
    // Replaces the callable that tells the window about new grant requests.
    void set_request_hook(std::shared_ptr<const std::function<void()>> hook) const;
    // Runs the request hook, if one is installed, under the hook-slot lock: the hook must not call
    // `set_request_hook` or `signal_requests`.
    void signal_requests() const;
    [[nodiscard]] FiledRequest file_grant_request(request_queue::ScopeKey scope) const override;

    // ---- approvals (requests.hpp; approvals.cpp) ----

    [[nodiscard]] std::expected<dto::GrantDto, error::IpcError>
    approve_grant_request(std::string_view request_id, std::optional<std::uint32_t> ttl_secs) const override;
    [[nodiscard]] std::expected<void, error::IpcError> deny_grant_request(std::string_view request_id) const override;
    [[nodiscard]] std::expected<dto::GrantDto, error::IpcError>
    confirm_always_approve(std::string_view request_id, std::optional<std::uint32_t> ttl_secs) const override;
    [[nodiscard]] std::expected<void, error::IpcError> revoke_always_approve(std::string service,
                                                                             std::string alias) const override;

    [[nodiscard]] const std::shared_ptr<request_queue::RequestQueue>& requests() const noexcept { return requests_; }

    // ---- shared handles ----

    [[nodiscard]] const std::shared_ptr<agent_keys::AgentKeys>& agent_keys() const noexcept override {
        return agent_keys_;
    }
    // The key provider of the agent socket.
    [[nodiscard]] const std::shared_ptr<grant_keys::GrantGatedKeys>& grant_keys() const noexcept {
        return grant_keys_;
    }
    [[nodiscard]] const std::shared_ptr<grants::Grants>& grants() const noexcept override { return grants_; }

    [[nodiscard]] const std::shared_ptr<SessionSlot>& session_slot() const noexcept { return session_; }
    [[nodiscard]] const std::shared_ptr<clipboard::ClipboardGuard>& clipboard_guard() const noexcept override {
        return clipboard_;
    }
    [[nodiscard]] const std::shared_ptr<secure_clipboard::SecureClipboardSlot>&
    secure_clipboard() const noexcept override {
        return secure_clipboard_;
    }
    [[nodiscard]] const std::shared_ptr<ImportSourceSlot>& import_source() const noexcept override {
        return import_source_;
    }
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
    // keeps the claim until it ends, so two programs never write one vault. "storage" with the cause
    // "vault_in_use" while another program has it open or "unsafe_folder" for a folder others can
    // change, `missing` when the folder is not there, "storage" when no claim can be made at all.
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
    // Set once by `run_ending`.
    std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
    bool proxy_wanted_ = false;
};

// The recovery cards of a split as the page receives them, in card order; the words move from card
// to record and the cards are wiped.
[[nodiscard]] std::vector<dto::ShareDto> shares_to_dto(zorv_core::recovery::RenderedShares shares);

} // namespace zorv_app::state
