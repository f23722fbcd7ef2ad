#pragma once
// An application state over a real vault file in a scratch directory, with recording fakes around it:
// events, lock effects, the pasteboard, the idle source, the monotonic clock, the per-session services
// and the keychain. Vault files are assembled by the session tests' builder with a cheap key
// derivation, which the state's unlock is given in place of Argon2id.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/autolock.hpp"
#include "fakes/tool_fakes.hpp"
#include "items/id.hpp"
#include "state/lock.hpp"
#include "platform/fake_clipboard.hpp"
#include "platform/fake_keychain.hpp"
#include "session_fixture.hpp"
#include "state/app.hpp"
#include "support/manual_timers.hpp"
#include "support/recording_event_sink.hpp"
#include "test_process.hpp"
#include "vault_test_support.hpp"
#include "zorv/core/save.hpp"

namespace zorv_app::state_test {

namespace fs = std::filesystem;
namespace pl = zorv_core::payload;
using Event = test_support::RecordingEventSink::Event;
using error::IpcError;
using state::ZorvApp;

inline std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using zorv_core::test::ScratchDir;

class ManualClock final : public state::MonotonicClock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const noexcept override {
        std::lock_guard held(mutex_);
        return now_;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard held(mutex_);
        now_ += by;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

// Where the calendar clock below starts, in seconds since 1970.
inline constexpr std::int64_t T0 = 1'800'000'000;

// The calendar clock, moved by the test; it starts at a fixed date, on a whole second.
class ManualWallClock final : public state::WallClock {
public:
    [[nodiscard]] zorv_core::agent_boundary::WallTime now() const noexcept override {
        std::lock_guard held(mutex_);
        return now_;
    }
    void set(std::int64_t unix_seconds, std::uint32_t nanos = 0) {
        std::lock_guard held(mutex_);
        now_ = {unix_seconds, nanos};
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard held(mutex_);
        now_.secs += by.count();
    }

private:
    mutable std::mutex mutex_;
    zorv_core::agent_boundary::WallTime now_{T0, 0};
};

class FixedIdle final : public autolock::IdleSource {
public:
    Duration idle() override {
        ++asked;
        return value;
    }
    Duration value{};
    int asked = 0;
};

// Counts the calls; the proxy start fails with "proxy_bind" while `proxy_fails` is set.
class CountingServices final : public state::SessionServices {
public:
    void end_session_services() noexcept override { ++ended; }
    std::expected<std::uint16_t, error::IpcError> ensure_proxy() noexcept override {
        ++proxies;
        if (proxy_fails) return std::unexpected(error::IpcError::ProxyBind);
        return std::uint16_t{18787};
    }
    std::atomic<int> ended{0};
    std::atomic<int> proxies{0};
    std::atomic<bool> proxy_fails{false};
};

// The shell's lock effects as a recording: each call is noted, and the two events the shell would
// emit go to the same sink as the clipboard host's.
class RecordingEffects final : public lock::LockEffects {
public:
    RecordingEffects(std::shared_ptr<events::EventSink> sink, std::shared_ptr<clipboard::ClipboardHost> host)
        : sink_(std::move(sink)), host_(std::move(host)) {}

    void revoke_agent_keys() const override {
        note("revoke_agent_keys");
        events::agent_keys_revoked(*sink_);
    }
    std::shared_ptr<clipboard::ClipboardHost> clipboard() const override {
        note("clipboard");
        return host_;
    }
    void show_locked() const override { note("show_locked"); }
    void announce(lock::LockReason reason) const override {
        note("announce");
        events::locked(*sink_, reason);
    }

    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard held(mutex_);
        return calls_;
    }

private:
    void note(const char* what) const {
        std::lock_guard held(mutex_);
        calls_.emplace_back(what);
    }
    std::shared_ptr<events::EventSink> sink_;
    std::shared_ptr<clipboard::ClipboardHost> host_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

inline pl::VaultPayload payload_with(std::vector<pl::ItemWire> items, std::uint16_t schema = 1) {
    auto p = pl::empty_payload(1'700'000'000);
    p.schema_version = schema;
    p.items = std::move(items);
    return p;
}

// The state, its fakes, and a vault file at `vault` (built on request).
struct StateFixture {
    ScratchDir dir;
    fs::path vault = dir.path() / "vault.zorv";
    std::shared_ptr<test_support::RecordingEventSink> events =
        std::make_shared<test_support::RecordingEventSink>();
    test_support::ManualTimers timers;
    std::shared_ptr<platform::FakeClipboardHost> pasteboard =
        std::make_shared<platform::FakeClipboardHost>(events, timers.scheduler());
    std::shared_ptr<RecordingEffects> effects = std::make_shared<RecordingEffects>(events, pasteboard);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualWallClock> wall_clock = std::make_shared<ManualWallClock>();
    std::shared_ptr<platform::keychain::FakeKeychain> keychain =
        std::make_shared<platform::keychain::FakeKeychain>();
    std::shared_ptr<CountingServices> services = std::make_shared<CountingServices>();
    std::shared_ptr<session_test::CountingWork> work = std::make_shared<session_test::CountingWork>();
    std::shared_ptr<zorv_core::storage::Storage> storage = std::make_shared<zorv_core::storage::FsStorage>();
    // Set by `use_memory_storage`: the state then reads and writes the vault file here.
    std::shared_ptr<zorv_core::storage::MemStorage> memory;
    std::shared_ptr<runtime::SharedRuntime> rt =
        std::make_shared<runtime::SharedRuntime>(runtime::SharedRuntime::Sizes{2, 2});
    std::shared_ptr<test::FakeOtpParamsReader> otp = std::make_shared<test::FakeOtpParamsReader>(true);
    std::shared_ptr<const items::PasswordStrength> strength = std::make_shared<test::FakePasswordStrength>(4);
    // New vaults get the floor costs of the key derivation.
    std::shared_ptr<vault_test::FloorCalibrator> floor = std::make_shared<vault_test::FloorCalibrator>();
    std::shared_ptr<const zorv_core::save::Calibrator> calibrator{floor, &floor->calibrator};
    std::optional<ZorvApp> app_;

    [[nodiscard]] state::StatePorts ports() const {
        return state::StatePorts{rt, storage, work, keychain, clock, otp, events, strength, calibrator, wall_clock, {}, {}};
    }

    // The state; built on first use with the fixture's ports and the vault path.
    ZorvApp& app() {
        if (!app_) {
            app_ = ZorvApp::create_new(vault, ports());
            app_->set_session_services(services);
        }
        return *app_;
    }

    // Makes the state keep its vault file in memory, where writes can be made to fail. Call before
    // the state is first used.
    void use_memory_storage() {
        memory = std::make_shared<zorv_core::storage::MemStorage>();
        storage = memory;
    }

    // After `use_memory_storage`: every write from now on fails with that kind, until cleared.
    void fail_writes(zorv_core::storage::IoErrorKind kind = zorv_core::storage::IoErrorKind::Other) {
        memory->fail_writes_after(0, zorv_core::storage::IoError::make(kind, "write failed"));
    }

    // The bytes of the vault file where the state keeps it.
    [[nodiscard]] std::vector<std::uint8_t> vault_bytes() const {
        if (memory) return memory->get(vault).value_or(std::vector<std::uint8_t>{});
        return read_file(vault);
    }

    // Writes a vault file at `vault` with the given main payload.
    session_test::BuiltVault make_vault(const pl::VaultPayload& main,
                                        std::uint64_t bucket = zorv_core::format::SMALLEST_BUCKET) {
        session_test::VaultRecipe recipe;
        recipe.bucket = bucket;
        recipe.main_payload = session_test::encoded(main);
        auto built = session_test::build_vault(recipe);
        if (memory) {
            memory->put(vault, built.image);
        } else {
            write_file(vault, built.image);
        }
        return built;
    }

    // Builds the vault (empty unless told otherwise) and unlocks it through the state.
    void unlock(const pl::VaultPayload& main = payload_with({}),
                const char* password = session_test::PASSWORD) {
        make_vault(main);
        auto info = app().unlock(zorv_crypto::SecretString(password));
        ASSERT_TRUE(info.has_value()) << "unlock failed";
    }

    // The session a fresh open of the vault file gives (from disk, or from memory when the state
    // keeps it there).
    zorv_core::session::Session reopen(const char* password = session_test::PASSWORD) {
        zorv_core::storage::FsStorage fs_storage;
        zorv_core::storage::Storage& from =
            memory ? static_cast<zorv_core::storage::Storage&>(*memory) : fs_storage;
        session_test::CountingWork w;
        auto s =
            zorv_core::save::Vault::open(from, vault, zorv_core::unlock::Credential::password(password), w);
        if (!s) throw std::runtime_error("the vault file does not open");
        return std::move(*s);
    }

    [[nodiscard]] std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : events->events())
            names.push_back(e.name);
        return names;
    }

    // What the fake pasteboard holds, as plain text (none when empty).
    [[nodiscard]] std::optional<std::string> clipboard_text() const {
        const auto c = pasteboard->contents();
        if (!c.text) return std::nullopt;
        return std::string(c.text->view());
    }

    // How many "zorv://clipboard-cleared" events were sent.
    [[nodiscard]] std::size_t cleared_events() const {
        std::size_t n = 0;
        for (const auto& name : event_names())
            n += name == "zorv://clipboard-cleared" ? 1u : 0u;
        return n;
    }
};

// The id text of an item whose 16 id bytes are all `byte`.
inline std::string id_of(std::uint8_t byte) {
    pl::ItemId id;
    id.fill(byte);
    return items::render_id(id);
}

// The grant log of the file on disk, in the default vault or in the named vault `vault` (the
// reopened session ends here).
inline std::vector<pl::GrantEvent> log_on_disk(StateFixture& f, std::string_view vault = {}) {
    auto s = f.reopen();
    if (!vault.empty() && !s.select_vault(vault)) throw std::runtime_error("no such vault");
    const auto log = s.grant_log();
    return {log.begin(), log.end()};
}

// Titles of the items of a session's current payload, in stored order.
inline std::vector<std::string> titles(const zorv_core::session::Session& s) {
    std::vector<std::string> out;
    for (const auto& i : s.items())
        out.push_back(i.title);
    return out;
}

inline items::ItemDraftDto login_draft(std::string title, std::string user = "alice",
                                       std::string password = "pw") {
    items::ItemDraftDto d;
    d.kind = pl::ItemKind::Login;
    d.title = std::move(title);
    d.fields.push_back(items::TextFieldDraft{"username", std::move(user), {}});
    d.fields.push_back(
        items::SecretFieldDraft{"password", zorv_crypto::SecretString(password), false, {}, {}, {}});
    return d;
}

} // namespace zorv_app::state_test
