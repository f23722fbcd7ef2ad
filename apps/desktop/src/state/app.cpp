#include "state/app.hpp"


#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/error_map.hpp"
#include "base/paths.hpp"
#include "platform/linux_keychain.hpp"
#include "grants/presets.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"
#include "tools/strength.hpp"
#include "tools/totp.hpp"

namespace zorv_app::state {

namespace fs = std::filesystem;

namespace {

StatePorts complete(StatePorts p) {
    if (!p.runtime) p.runtime = std::make_shared<runtime::SharedRuntime>();
    if (!p.storage) p.storage = std::make_shared<zorv_core::storage::FsStorage>();
    if (!p.unlock_work) {
        // The system's work is a static object; the handle only refers to it.
        p.unlock_work = std::shared_ptr<const zorv_core::unlock::UnlockWork>(
            &zorv_core::unlock::system_work(), [](const zorv_core::unlock::UnlockWork*) {});
    }
    if (!p.keychain) p.keychain = std::make_shared<platform::keychain::LinuxKeychain>();
    if (!p.clock) p.clock = std::make_shared<SteadyClock>();
    if (!p.wall_clock) p.wall_clock = std::make_shared<SystemWallClock>();
    if (!p.otp) p.otp = std::make_shared<totp::ParamsReader>();
    if (!p.strength) p.strength = std::make_shared<strength::Estimator>();
    if (!p.calibrator) {
        p.calibrator = std::shared_ptr<const zorv_core::save::Calibrator>(
            &zorv_core::save::system_calibrator(), [](const zorv_core::save::Calibrator*) {});
    }
    return p;
}

bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return !ec && fs::is_regular_file(st);
}

std::optional<std::string> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

} // namespace

ZorvApp::ZorvApp(std::optional<fs::path> vault_path, StatePorts ports, bool proxy_wanted, bool notifications)
    : ports_(std::make_shared<const StatePorts>(complete(std::move(ports)))),
      vault_path_(std::make_shared<PathSlot>()), session_(std::make_shared<SessionSlot>()),
      clipboard_(std::make_shared<clipboard::ClipboardGuard>()),
      secure_clipboard_(std::make_shared<secure_clipboard::SecureClipboardSlot>()),
      focus_(std::make_shared<Focus>()), services_(std::make_shared<ServicesSlot>()),
      grants_(std::make_shared<grants::Grants>()), agent_keys_(std::make_shared<agent_keys::AgentKeys>()),
      requests_(std::make_shared<request_queue::RequestQueue>(notifications, ports_->notifier)),
      request_hook_(std::make_shared<HookSlot>()), import_source_(std::make_shared<ImportSourceSlot>()),
      import_preview_(std::make_shared<ImportPreviewSlot>()), proxy_wanted_(proxy_wanted) {
    grant_keys_ = std::make_shared<grant_keys::GrantGatedKeys>(agent_keys_, grants_,
                                                               [clock = ports_->wall_clock] { return clock->now(); });
    vault_path_->path = std::move(vault_path);
}

ZorvApp ZorvApp::create_new(std::optional<fs::path> vault_path, StatePorts ports, bool notifications,
                            bool proxy_wanted) {
    return ZorvApp(std::move(vault_path), std::move(ports), proxy_wanted, notifications);
}

ZorvApp ZorvApp::from_environment(StatePorts ports) {
    std::optional<fs::path> path;
    if (auto v = non_empty_env("ZORV_VAULT")) path = fs::path(*v);
    return ZorvApp(std::move(path), std::move(ports), true, true);
}

// ---- vault path, status, session slot ----

std::optional<fs::path> ZorvApp::vault_path() const {
    std::lock_guard held(vault_path_->mutex);
    return vault_path_->path;
}

void ZorvApp::set_vault_path(std::optional<fs::path> path) const {
    std::lock_guard held(vault_path_->mutex);
    vault_path_->path = std::move(path);
}

dto::VaultStatusDto ZorvApp::status() const {
    dto::VaultStatusDto s;
    if (const auto path = vault_path()) s.vault_exists = names_regular_file(*path);
    s.unlocked = is_unlocked();
    if (ports_->keychain->bio_kek_item_present()) {
        const auto sidecar = paths::biometric_sidecar();
        s.biometric_enrolled = sidecar && names_regular_file(*sidecar);
    }
    return s;
}

bool ZorvApp::is_unlocked() const {
    std::lock_guard held(session_->mutex);
    return session_->session.has_value();
}

bool ZorvApp::has_full_session() const {
    std::lock_guard held(session_->mutex);
    return session_->session && session_->session->has_full_authority();
}

std::shared_ptr<SessionServices> ZorvApp::services() const {
    std::lock_guard held(services_->mutex);
    return services_->services;
}

void ZorvApp::set_session_services(std::shared_ptr<SessionServices> services) const {
    std::lock_guard held(services_->mutex);
    services_->services = std::move(services);
}

void ZorvApp::ensure_proxy_if_wanted() const {
    if (!proxy_wanted_) return;
    [[maybe_unused]] const auto started = ensure_proxy();
}

std::expected<std::uint16_t, error::IpcError> ZorvApp::ensure_proxy() const {
    // The check and the start share one hold of the session lock. A lock drops the session under this
    // lock and only then ends the session services (`lock::fire`), so either it comes first and
    // nothing starts here, or it comes after and stops what started; a proxy never outlives its session.
    std::lock_guard held(session_->mutex);
    if (!session_->session) return std::unexpected(error::IpcError::Locked);
    if (const auto s = services()) return s->ensure_proxy();
    return proxy::PROXY_PORT;
}

void ZorvApp::end_session_services() const {
    revoke_served_keys();
    grants_->revoke_all();
    requests_->clear();
    if (const auto s = services()) s->end_session_services();
}

void ZorvApp::install(Session session, OpenedBy opened_by) const {
    end_session_services();
    {
        WriterHold held(session_->writer, session_->mutex);
        // The replaced session is wiped here, while no other operation can see it.
        std::optional<Session> replaced = std::exchange(session_->session, std::move(session));
        session_->changed();
        session_->opened_by = opened_by;
        session_->opened_at = ports_->clock->now();
        replaced.reset();
    }
    clear_session_caches();
}

bool ZorvApp::install_unless_locked_since(Session session, std::uint64_t epoch, OpenedBy opened_by) const {
    if (lock_epoch() != epoch) return false; // the new session is wiped as it goes out of scope
    end_session_services();
    {
        WriterHold held(session_->writer, session_->mutex);
        if (session_->lock_epoch != epoch) return false;
        std::optional<Session> replaced = std::exchange(session_->session, std::move(session));
        session_->changed();
        session_->opened_by = opened_by;
        session_->opened_at = ports_->clock->now();
        replaced.reset();
    }
    clear_session_caches();
    return true;
}

std::expected<zorv_core::storage::Hold, error::IpcError> ZorvApp::hold_vault(const fs::path& path,
                                                                             error::IpcError missing) const {
    auto held = ports_->storage->hold(path);
    if (held) return std::move(*held);
    if (held.error().kind == zorv_core::storage::IoErrorKind::NotFound) return std::unexpected(missing);
    return std::unexpected(error::from(held.error()));
}

std::optional<dto::VaultInfoDto>
ZorvApp::finish_open(Session session, OpenedBy opened_by,
                     std::optional<std::uint64_t> unless_locked_since) const {
    const dto::VaultInfoDto info = steps::vault_info(session);
    if (unless_locked_since) {
        if (!install_unless_locked_since(std::move(session), *unless_locked_since, opened_by))
            return std::nullopt;
    } else {
        install(std::move(session), opened_by);
    }
    ensure_proxy_if_wanted();
    return info;
}

std::uint64_t ZorvApp::lock_epoch() const {
    std::lock_guard held(session_->mutex);
    return session_->lock_epoch;
}

void ZorvApp::lock() const {
    {
        WriterHold held(session_->writer, session_->mutex);
        ++session_->lock_epoch;
        session_->session.reset();
        session_->changed();
    }
    clear_session_caches();
}

void ZorvApp::run_ending() const { *ending_ = true; }

void ZorvApp::clear_session_caches() const {
    // One slot lock at a time; what they held is dropped (and wiped) outside the locks.
    std::optional<import::ImportSource> source;
    std::optional<import::StagedImport> staged;
    {
        std::lock_guard held(import_source_->mutex);
        source = std::exchange(import_source_->source, std::nullopt);
    }
    {
        std::lock_guard held(import_preview_->mutex);
        staged = std::exchange(import_preview_->staged, std::nullopt);
    }
    {
        std::unique_lock held(health_->mutex);
        health_->findings.clear();
    }
}

// ---- auto-lock inputs ----

Duration ZorvApp::auto_lock_timeout() const {
    std::lock_guard held(session_->mutex);
    if (!session_->session) return {};
    return Duration::seconds(steps::settings(*session_->session).auto_lock_timeout_secs);
}

void ZorvApp::note_focus(bool focused) const {
    std::lock_guard held(focus_->mutex);
    if (focused) {
        focus_->unfocused_since.reset();
    } else if (!focus_->unfocused_since) {
        focus_->unfocused_since = ports_->clock->now();
    }
}

std::optional<Duration> ZorvApp::unfocused_idle() const {
    std::lock_guard held(focus_->mutex);
    if (!focus_->unfocused_since) return std::nullopt;
    return Duration::from(ports_->clock->now() - *focus_->unfocused_since);
}

std::optional<Duration> ZorvApp::open_for() const {
    std::lock_guard held(session_->mutex);
    if (!session_->session) return std::nullopt;
    return Duration::from(ports_->clock->now() - session_->opened_at);
}

void ZorvApp::items_changed() const {
    if (ports_->events) events::items_changed(*ports_->events);
}

void ZorvApp::proxy_owner_unchecked() const {
    if (ports_->events) events::proxy_owner_unchecked(*ports_->events);
}

// ---- free helpers ----

std::vector<dto::ShareDto> shares_to_dto(zorv_core::recovery::RenderedShares shares) {
    auto cards = shares.cards();
    std::vector<dto::ShareDto> out;
    out.reserve(cards.size());
    for (auto& card : cards) {
        dto::ShareDto d;
        d.index = card.index;
        d.total = card.total;
        d.threshold = card.threshold;
        for (std::size_t i = 0; i < card.words.size(); ++i)
            d.words[i] = std::move(card.words[i]);
        d.checksum_word = std::move(card.checksum_word);
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace zorv_app::state
