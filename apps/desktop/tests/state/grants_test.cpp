// Grants on the state over real vault files: minting with its failure table, time to live, reasons
// and supersession; use and its expiry; revocation; the grant log writers and where their events
// land with named vaults; the log's cap; the always-approve rule count.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "support/state_fixture.hpp"
#include "zorv/agent/sign.hpp"
#include "item_fixtures.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using grants::MintRequest;
using grants::WallTime;
using pl::GrantLogOp;
using zorv_core::test::blob_field;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

constexpr std::uint8_t LOGIN = 0xa1;       // its id has letters, so an upper-case form exists

// The vault every test starts from: a login with a text and two secrets, an SSH key whose private
// key is bytes, one whose private key is a secret text, an API key with a byte field that is no
// key, and an item of a kind this version does not know.
pl::VaultPayload fixture_vault() {
    auto future = make_item(pl::ItemKind::Login, {secret_field("token", "t")}, "future", 5);
    future.kind = pl::StoredKind::from_wire_name("Hologram");
    return payload_with({
        make_item(pl::ItemKind::Login,
                  {text_field("username", "alice"), secret_field("password", "pw"), secret_field("token", "tk")},
                  "GitHub", LOGIN),
        make_item(pl::ItemKind::SshKey,
                  {blob_field("private_key", std::vector<std::uint8_t>(32, 7)),
                   text_field("public_key", *zorv_agent::sign::public_line(std::vector<std::uint8_t>(32, 7), ""))},
                  "Deploy key", 2),
        make_item(pl::ItemKind::SshKey, {secret_field("private_key", "not bytes")}, "Odd key", 3),
        make_item(pl::ItemKind::ApiKey, {blob_field("cert", {1, 2, 3}), secret_field("key", "k")}, "Cert", 4),
        future,
    });
}

MintRequest request(std::uint8_t item, std::string field, std::string service = {}, std::string alias = {}) {
    MintRequest r;
    r.item_id = id_of(item);
    r.field = std::move(field);
    r.service = std::move(service);
    r.alias = std::move(alias);
    return r;
}

std::vector<std::string> ops(const std::vector<pl::GrantEvent>& log) {
    std::vector<std::string> out;
    for (const auto& e : log)
        out.emplace_back(pl::name(e.op));
    return out;
}

WallTime now_of(StateFixture& f) {
    return f.wall_clock->now();
}

// ---- mint ----

TEST(StateGrants, MintRecordsTheGrantAndItsEvent) {
    StateFixture f;
    f.unlock(fixture_vault());
    f.wall_clock->set(T0, 250);
    auto r = request(LOGIN, "token", "github", "work");
    r.run_id = "run-7";
    r.pid = 4242;
    const auto minted = f.app().mint_grant(r);
    ASSERT_TRUE(minted.has_value());
    EXPECT_EQ(minted->item_id, id_of(LOGIN));
    EXPECT_EQ(minted->field, "token");
    EXPECT_EQ(minted->expires_at, static_cast<std::uint64_t>(T0 + 900));
    EXPECT_EQ(minted->endpoint, "http://127.0.0.1:18787/github/work");
    EXPECT_EQ(f.services->proxies.load(), 1);

    const auto live = f.app().grants()->lookup(minted->handle, now_of(f));
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(live->title, "GitHub");
    EXPECT_EQ(live->dest_host, "api.github.com");
    EXPECT_EQ(live->run_id, "run-7");
    EXPECT_EQ(live->pid, 4242u);
    EXPECT_EQ(live->expires, (WallTime{T0 + 900, 250}));
    EXPECT_TRUE(live->vault_id.empty()) << "a file without named vaults names no vault";

    const auto log = log_on_disk(f);
    ASSERT_EQ(log.size(), 1u);
    pl::GrantEvent want;
    want.ts = T0;
    want.op = GrantLogOp::Mint;
    want.item_id = id_of(LOGIN);
    want.title = "GitHub";
    want.field = "token";
    want.handle = minted->handle;
    want.expires_at = T0 + 900;
    want.run_id = "run-7";
    want.alias = "work";
    want.dest_host = "api.github.com";
    EXPECT_EQ(log[0], want) << "a run id leaves the reason empty";
    EXPECT_EQ(f.app().grant_log().value(), log);
    EXPECT_TRUE(f.event_names().empty()) << "the state's grant operations emit nothing";
}

TEST(StateGrants, TimeToLiveIsClamped) {
    StateFixture f;
    f.unlock(fixture_vault());
    const std::pair<std::optional<std::uint32_t>, std::int64_t> cases[] = {
        {std::nullopt, 900}, {0u, 1}, {1u, 1}, {3600u, 3600}, {3601u, 3600}, {7200u, 3600},
        {std::numeric_limits<std::uint32_t>::max(), 3600}};
    for (const auto& [ttl, secs] : cases) {
        auto r = request(LOGIN, "password");
        r.ttl_secs = ttl;
        const auto minted = f.app().mint_grant(r);
        ASSERT_TRUE(minted.has_value());
        EXPECT_EQ(minted->expires_at, static_cast<std::uint64_t>(T0 + secs)) << ttl.value_or(900);
        EXPECT_TRUE(minted->endpoint.empty());
    }
    EXPECT_EQ(f.app().grants()->list(now_of(f)).size(), std::size(cases)) << "plain grants accumulate";
    EXPECT_EQ(f.services->proxies.load(), 0) << "plain grants leave the proxy alone";
}

TEST(StateGrants, MintReasonRule) {
    struct Case {
        const char* service;
        const char* run_id;
        const char* reason;
        const char* logged;
    };
    const Case cases[] = {
        {"github", "", "", "standalone"}, {"github", "run", "", ""},        {"", "", "", ""},
        {"", "run", "", ""},              {"github", "run", "auto", "auto"}, {"", "", "manual", "manual"},
    };
    StateFixture f;
    f.unlock(fixture_vault());
    for (const auto& c : cases) {
        auto r = request(LOGIN, "token", c.service, c.service[0] ? std::string("a") + c.run_id + c.reason : "");
        r.run_id = c.run_id;
        r.reason = c.reason;
        ASSERT_TRUE(f.app().mint_grant(r).has_value());
        EXPECT_EQ(f.app().grant_log().value().back().reason, c.logged)
            << c.service << "/" << c.run_id << "/" << c.reason;
    }
}

TEST(StateGrants, RefusedMintsLeaveNoGrantNoEventAndTheFileUnchanged) {
    struct Case {
        const char* what;
        MintRequest r;
        IpcError code;
    };
    auto upper = request(LOGIN, "token");
    for (char& c : upper.item_id)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto one_upper = request(LOGIN, "token");
    one_upper.item_id[0] = 'A';
    auto short_id = request(LOGIN, "token");
    short_id.item_id.pop_back();
    auto long_id = request(LOGIN, "token");
    long_id.item_id += "a";
    const Case cases[] = {
        {"upper-case id", upper, IpcError::NotFound},
        {"one upper-case digit", one_upper, IpcError::NotFound},
        {"31 digits", short_id, IpcError::NotFound},
        {"33 digits", long_id, IpcError::NotFound},
        {"no such item", request(9, "token"), IpcError::NotFound},
        {"unknown kind", request(5, "token"), IpcError::KindMismatch},
        {"no such field", request(LOGIN, "pin"), IpcError::NoSuchField},
        {"field names compare exactly", request(LOGIN, "Token"), IpcError::NoSuchField},
        {"text field", request(LOGIN, "username"), IpcError::KindMismatch},
        {"byte field that is no key", request(4, "cert"), IpcError::KindMismatch},
        {"ssh key's public text", request(2, "public_key"), IpcError::KindMismatch},
        {"unknown service", request(LOGIN, "token", "gitlab", "x"), IpcError::KindMismatch},
        {"service names compare exactly", request(LOGIN, "token", "GitHub", "x"), IpcError::KindMismatch},
    };
    StateFixture f;
    f.unlock(fixture_vault());
    const auto bytes = f.vault_bytes();
    for (const auto& c : cases) {
        const auto minted = f.app().mint_grant(c.r);
        ASSERT_FALSE(minted.has_value()) << c.what;
        EXPECT_EQ(minted.error(), c.code) << c.what;
    }
    EXPECT_EQ(f.vault_bytes(), bytes);
    EXPECT_TRUE(f.app().grant_log().value().empty());
    EXPECT_TRUE(f.app().grants()->list(now_of(f)).empty());
    EXPECT_EQ(f.services->proxies.load(), 0) << "an unknown service is refused before the proxy starts";
}

// Session services whose proxy start lets a lock try to get through on another thread first, as a
// lock arriving between a mint's check of the session and its start of the proxy would. The lock does
// what the shell's lock path does: drop the session, then end the session services.
class LockDuringStart final : public state::SessionServices {
public:
    explicit LockDuringStart(const ZorvApp& app) : app_(app) {}
    ~LockDuringStart() override { join(); }

    void end_session_services() noexcept override { running = false; }
    std::expected<std::uint16_t, IpcError> ensure_proxy() noexcept override {
        if (!locker_.joinable()) {
            locker_ = std::thread([this] {
                app_.lock();
                app_.end_session_services();
                locked = true;
            });
            // A start that holds the session lock keeps the lock waiting for the whole second; one
            // that does not lets it finish long before.
            for (int i = 0; i < 100 && !locked; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        running = true;
        return std::uint16_t{18787};
    }
    void join() {
        if (locker_.joinable()) locker_.join();
    }

    std::atomic<bool> running{false};
    std::atomic<bool> locked{false};

private:
    const ZorvApp& app_;
    std::thread locker_;
};

TEST(StateGrants, ALockThatOvertakesAMintLeavesNoProxyRunning) {
    StateFixture f;
    f.unlock(fixture_vault());
    auto racing = std::make_shared<LockDuringStart>(f.app());
    f.app().set_session_services(racing);
    [[maybe_unused]] const auto minted = f.app().mint_grant(request(LOGIN, "token", "github", "w"));
    racing->join();
    ASSERT_TRUE(racing->locked);
    EXPECT_FALSE(f.app().is_unlocked());
    EXPECT_FALSE(racing->running) << "a proxy started for a session that a lock has ended";
    // Whether the mint's own vault step came before the lock or after it, no grant outlives the lock.
    EXPECT_TRUE(f.app().grants()->list(now_of(f)).empty());
}

TEST(StateGrants, MintFailuresAroundTheVault) {
    {
        SCOPED_TRACE("locked: answered before the proxy starts");
        StateFixture f;
        f.make_vault(fixture_vault());
        EXPECT_EQ(f.app().mint_grant(request(LOGIN, "token", "github", "w")).error(), IpcError::Locked);
        EXPECT_EQ(f.app().mint_grant(request(LOGIN, "token")).error(), IpcError::Locked);
        EXPECT_EQ(f.services->proxies.load(), 0);
    }
    {
        SCOPED_TRACE("the proxy cannot bind");
        StateFixture f;
        f.unlock(fixture_vault());
        f.services->proxy_fails = true;
        EXPECT_EQ(f.app().mint_grant(request(LOGIN, "token", "npm", "ci")).error(), IpcError::ProxyBind);
        EXPECT_TRUE(f.app().grant_log().value().empty());
        EXPECT_TRUE(f.app().mint_grant(request(LOGIN, "token")).has_value()) << "plain grants need no proxy";
    }
    {
        SCOPED_TRACE("no vault path");
        StateFixture f;
        f.unlock(fixture_vault());
        f.app().set_vault_path(std::nullopt);
        EXPECT_EQ(f.app().mint_grant(request(LOGIN, "token")).error(), IpcError::Storage);
        EXPECT_TRUE(f.app().grant_log().value().empty());
    }
    {
        SCOPED_TRACE("the save fails");
        StateFixture f;
        f.use_memory_storage();
        f.unlock(fixture_vault());
        const auto bytes = f.vault_bytes();
        f.memory->fail_writes_after(
            0, zorv_core::storage::IoError::make(zorv_core::storage::IoErrorKind::StorageFull, "full"));
        EXPECT_EQ(f.app().mint_grant(request(LOGIN, "token", "github", "w")).error(), IpcError::Storage);
        EXPECT_EQ(f.vault_bytes(), bytes);
        EXPECT_TRUE(f.app().grant_log().value().empty()) << "the refused event is undone in memory";
        EXPECT_TRUE(f.app().grants()->list(now_of(f)).empty());
        EXPECT_EQ(f.services->proxies.load(), 1) << "a proxy started for the mint keeps running";
    }
}

TEST(StateGrants, SshPrivateKeyFlag) {
    struct Case {
        std::uint8_t item;
        const char* field;
        bool flag;
    };
    const Case cases[] = {
        {2, "private_key", true}, {3, "private_key", true}, {LOGIN, "token", false}, {4, "key", false}};
    StateFixture f;
    f.unlock(fixture_vault());
    for (const auto& c : cases) {
        const auto minted = f.app().mint_grant_blocking(f.vault, request(c.item, c.field), "", "h", {T0 + 5, 0}, T0);
        ASSERT_TRUE(minted.has_value()) << int(c.item);
        EXPECT_EQ(minted->ssh_private_key, c.flag) << int(c.item);
    }
    EXPECT_EQ(f.app().mint_grant(request(2, "private_key")).has_value(), true);
}

TEST(StateGrants, SecondMintOfAScopeSupersedesTheFirstAfterItsOwnEvent) {
    StateFixture f;
    f.unlock(fixture_vault());
    const auto first = f.app().mint_grant(request(LOGIN, "token", "github", "work"));
    const auto home = f.app().mint_grant(request(LOGIN, "password", "github", "home"));
    f.wall_clock->advance(std::chrono::seconds(3));
    const auto second = f.app().mint_grant(request(LOGIN, "password", "github", "work"));
    ASSERT_TRUE(first && home && second);

    const auto log = log_on_disk(f);
    EXPECT_EQ(ops(log), (std::vector<std::string>{"mint", "mint", "mint", "revoke"}));
    EXPECT_EQ(log[2].handle, second->handle);
    EXPECT_EQ(log[3].handle, first->handle);
    EXPECT_EQ(log[3].reason, "superseded");
    EXPECT_EQ(log[3].field, "token");
    EXPECT_EQ(log[3].dest_host, "api.github.com");
    EXPECT_EQ(log[3].ts, T0 + 3);
    EXPECT_EQ(log[3].expires_at, T0 + 900);

    std::vector<std::string> live;
    for (const auto& d : f.app().grants()->list(now_of(f)))
        live.push_back(d.handle);
    EXPECT_EQ(live, (std::vector<std::string>{home->handle, second->handle}));
}

// ---- use ----

TEST(StateGrants, UseLogsEachUseAndKeepsTheGrantLive) {
    StateFixture f;
    f.unlock(fixture_vault());
    auto r = request(LOGIN, "token", "github", "work");
    r.run_id = "run";
    const auto minted = f.app().mint_grant(r);
    ASSERT_TRUE(minted);
    ASSERT_TRUE(f.app().use_grant(minted->handle, now_of(f)).has_value());
    ASSERT_TRUE(f.app().use_grant(minted->handle, now_of(f)).has_value());
    const auto key = f.app().mint_grant(request(2, "private_key"));
    ASSERT_TRUE(key);
    EXPECT_TRUE(f.app().use_grant(key->handle, now_of(f)).has_value()) << "an SSH key's bytes are usable";

    const auto log = log_on_disk(f);
    EXPECT_EQ(ops(log), (std::vector<std::string>{"mint", "use", "use", "mint", "use"}));
    EXPECT_EQ(log[1].handle, minted->handle);
    EXPECT_EQ(log[1].run_id, "run");
    EXPECT_EQ(log[1].alias, "work");
    EXPECT_TRUE(log[1].dest_host.empty()) << "a use event names no destination";
    EXPECT_TRUE(log[1].reason.empty());
    EXPECT_EQ(log[1].expires_at, T0 + 900);
    EXPECT_TRUE(f.app().grants()->lookup(minted->handle, now_of(f)).has_value());
}

TEST(StateGrants, UseAtAndAfterExpiry) {
    StateFixture f;
    f.unlock(fixture_vault());
    f.wall_clock->set(T0, 999'999'999);
    auto r = request(LOGIN, "token");
    r.ttl_secs = 10;
    const auto minted = f.app().mint_grant(r);
    ASSERT_TRUE(minted);
    EXPECT_TRUE(f.app().use_grant(minted->handle, WallTime{T0 + 10, 999'999'998}).has_value());
    EXPECT_EQ(f.app().use_grant(minted->handle, WallTime{T0 + 10, 999'999'999}).error(), IpcError::NotFound)
        << "expired at the exact expiry instant";
    EXPECT_EQ(f.app().use_grant(minted->handle, WallTime{T0 + 11, 0}).error(), IpcError::NotFound);
    EXPECT_EQ(f.app().use_grant("0123456789abcdef0123456789abcdef", now_of(f)).error(), IpcError::NotFound);

    const auto log = log_on_disk(f);
    EXPECT_EQ(ops(log), (std::vector<std::string>{"mint", "use", "expiry"})) << "one expiry event, then nothing";
    EXPECT_TRUE(log[2].reason.empty());
    EXPECT_EQ(log[2].handle, minted->handle);
}

TEST(StateGrants, AFailedUseRemovesTheGrantWithoutAnEvent) {
    struct Case {
        const char* what;
        std::uint8_t item;
        const char* field;
        std::function<void(StateFixture&)> change;
        IpcError code;
    };
    const Case cases[] = {
        {"item deleted", LOGIN, "token", [](StateFixture& f) { ASSERT_TRUE(f.app().delete_item(id_of(LOGIN))); },
         IpcError::NotFound},
        {"field deleted", LOGIN, "token",
         [](StateFixture& f) {
             auto d = login_draft("GitHub");
             ASSERT_TRUE(f.app().update_item(id_of(LOGIN), std::move(d)));
         },
         IpcError::NoSuchField},
        {"field became text", LOGIN, "password",
         [](StateFixture& f) {
             items::ItemDraftDto d;
             d.kind = pl::ItemKind::Login;
             d.title = "GitHub";
             d.fields.push_back(items::TextFieldDraft{"password", "plain now", {}});
             ASSERT_TRUE(f.app().update_item(id_of(LOGIN), std::move(d)));
         },
         IpcError::KindMismatch},
        {"vault locked", LOGIN, "token", [](StateFixture& f) { f.app().lock(); }, IpcError::Locked},
        {"no vault path", LOGIN, "token", [](StateFixture& f) { f.app().set_vault_path(std::nullopt); },
         IpcError::Storage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StateFixture f;
        f.unlock(fixture_vault());
        const auto minted = f.app().mint_grant(request(c.item, c.field));
        ASSERT_TRUE(minted);
        c.change(f);
        const auto before = f.vault_bytes();
        EXPECT_EQ(f.app().use_grant(minted->handle, now_of(f)).error(), c.code);
        EXPECT_FALSE(f.app().grants()->revoke(minted->handle).has_value()) << "the grant is gone";
        EXPECT_EQ(f.vault_bytes(), before);
        EXPECT_EQ(ops(log_on_disk(f)), std::vector<std::string>{"mint"});
    }
}

TEST(StateGrants, UseGapLetsARevocationWinBeforeTheVaultStep) {
    StateFixture f;
    f.unlock(fixture_vault());
    const auto minted = f.app().mint_grant(request(LOGIN, "token"));
    ASSERT_TRUE(minted);
    f.app().grants()->set_use_gap(std::chrono::milliseconds(1));
    EXPECT_TRUE(f.app().use_grant(minted->handle, now_of(f)).has_value());
    EXPECT_FALSE(f.app().grants()->take_use_gap().has_value()) << "one use takes the gap";

    f.app().grants()->set_use_gap(std::chrono::milliseconds(300));
    std::expected<void, IpcError> used;
    std::thread user([&] { used = f.app().use_grant(minted->handle, now_of(f)); });
    // Whether the revocation lands before the use's first lookup or inside its gap, the use fails.
    ASSERT_TRUE(f.app().revoke_grant(minted->handle, "user").has_value());
    user.join();
    EXPECT_EQ(used.error(), IpcError::NotFound);
    EXPECT_EQ(ops(log_on_disk(f)), (std::vector<std::string>{"mint", "use", "revoke"}));
}

// ---- revoke ----

TEST(StateGrants, RevokeLogsRevocationOrExpiryWithTheReason) {
    StateFixture f;
    f.unlock(fixture_vault());
    auto short_lived = request(LOGIN, "token");
    short_lived.ttl_secs = 5;
    const auto a = f.app().mint_grant(request(LOGIN, "password"));
    const auto b = f.app().mint_grant(short_lived);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(f.app().revoke_grant("ffffffffffffffffffffffffffffffff", "nobody").has_value());
    EXPECT_TRUE(f.app().revoke_grant(a->handle, "done").has_value());
    f.wall_clock->advance(std::chrono::seconds(5));
    EXPECT_TRUE(f.app().revoke_grant(b->handle, "late").has_value());
    EXPECT_TRUE(f.app().revoke_grant(b->handle, "again").has_value());

    const auto log = log_on_disk(f);
    ASSERT_EQ(ops(log), (std::vector<std::string>{"mint", "mint", "revoke", "expiry"}));
    EXPECT_EQ(log[2].handle, a->handle);
    EXPECT_EQ(log[2].reason, "done");
    EXPECT_EQ(log[3].handle, b->handle);
    EXPECT_EQ(log[3].reason, "late");
    EXPECT_EQ(log[3].ts, T0 + 5);
    EXPECT_TRUE(f.app().grants()->list(now_of(f)).empty());
}

TEST(StateGrants, RevokeOnALockedVaultSucceedsAndOtherLogFailuresAreReturned) {
    StateFixture f;
    f.use_memory_storage();
    f.unlock(fixture_vault());
    const auto a = f.app().mint_grant(request(LOGIN, "token"));
    const auto b = f.app().mint_grant(request(LOGIN, "password"));
    ASSERT_TRUE(a && b);
    f.memory->fail_writes_after(0, zorv_core::storage::IoError::make(zorv_core::storage::IoErrorKind::WriteZero, "eio"));
    EXPECT_EQ(f.app().revoke_grant(a->handle, "r").error(), IpcError::Storage);
    EXPECT_FALSE(f.app().grants()->revoke(a->handle).has_value()) << "the grant stays removed";
    f.app().lock();
    EXPECT_TRUE(f.app().revoke_grant(b->handle, "r").has_value());
    EXPECT_FALSE(f.app().grants()->revoke(b->handle).has_value());
}

TEST(StateGrants, AVaultJobThatDoesNotCompleteIsStorage) {
    // A write that throws ends the blocking job abnormally.
    class ThrowingWrites final : public zorv_core::storage::Storage {
    public:
        std::expected<std::vector<std::uint8_t>, zorv_core::storage::IoError> read(const fs::path& p) override {
            return fs_.read(p);
        }
        std::expected<void, zorv_core::storage::IoError> write_atomic(const fs::path& p,
                                                                      std::span<const std::uint8_t> c) override {
            if (throwing) throw std::runtime_error("the job ends abnormally");
            return fs_.write_atomic(p, c);
        }
        std::expected<bool, zorv_core::storage::IoError> exists(const fs::path& p) override {
            return fs_.exists(p);
        }
        std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
        write_new(const fs::path& p, std::span<const std::uint8_t> c) override {
            if (throwing) throw std::runtime_error("the job ends abnormally");
            return fs_.write_new(p, c);
        }
        std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
        replace(const fs::path& p, std::span<const std::uint8_t> c,
                const zorv_core::storage::FileStamp& e) override {
            if (throwing) throw std::runtime_error("the job ends abnormally");
            return fs_.replace(p, c, e);
        }
        std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
        read_into(const fs::path& p, zorv_crypto::SecretBytes& into) override {
            return fs_.read_into(p, into);
        }
        std::expected<zorv_core::storage::FileStamp, zorv_core::storage::IoError>
        read_sealed_into(const fs::path& p, zorv_core::storage::FileBytes& into) override {
            return fs_.read_sealed_into(p, into);
        }
        std::expected<zorv_core::storage::Hold, zorv_core::storage::IoError>
        hold(const fs::path& p) override {
            return fs_.hold(p);
        }
        std::atomic<bool> throwing{false};

    private:
        zorv_core::storage::FsStorage fs_;
    };
    StateFixture f;
    const auto writes = std::make_shared<ThrowingWrites>();
    f.storage = writes;
    auto p = fixture_vault();
    p.always_approve = {pl::AlwaysApproveRule{"github", "a", id_of(LOGIN), "token", 60, 0, T0 + 10, 0}};
    f.unlock(p);
    const auto minted = f.app().mint_grant(request(LOGIN, "token"));
    ASSERT_TRUE(minted);
    const auto live = f.app().grants()->lookup(minted->handle, now_of(f));
    const auto bytes = f.vault_bytes();
    writes->throwing = true;
    EXPECT_EQ(f.app().mint_grant(request(LOGIN, "password")).error(), IpcError::Storage);
    EXPECT_EQ(f.app().use_grant(minted->handle, now_of(f)).error(), IpcError::Storage);
    EXPECT_EQ(f.app().log_grant_activity(*live, "r", GrantLogOp::Revoke).error(), IpcError::Storage);
    EXPECT_EQ(f.app().log_grant_decision({.op = GrantLogOp::Deny}).error(), IpcError::Storage);
    EXPECT_EQ(f.app().note_rule_use("github", "a").error(), IpcError::Storage);
    EXPECT_EQ(f.vault_bytes(), bytes);
    EXPECT_EQ(ops(f.app().grant_log().value()), std::vector<std::string>{"mint"}) << "each change was undone";
}

TEST(StateGrants, InstallingASessionEndsEveryGrant) {
    StateFixture f;
    f.unlock(fixture_vault());
    const auto minted = f.app().mint_grant(request(LOGIN, "token", "github", "w"));
    ASSERT_TRUE(minted);
    const int ended = f.services->ended.load();
    ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
    EXPECT_TRUE(f.app().grants()->list(now_of(f)).empty());
    EXPECT_EQ(f.services->ended.load(), ended + 1);
    ASSERT_TRUE(f.app().mint_grant(request(LOGIN, "token")));
    f.app().end_session_services();
    EXPECT_TRUE(f.app().grants()->list(now_of(f)).empty());
}

// ---- the log writers ----

TEST(StateGrantLog, ActivityGoesToTheGrantsVaultAndDecisionsToTheSelectedOne) {
    StateFixture f;
    f.unlock(fixture_vault());
    ASSERT_TRUE(f.app().add_named_vault("alpha", true));
    ASSERT_TRUE(f.app().add_named_vault("beta", true));
    ASSERT_TRUE(f.app().select_named_vault("alpha"));
    items::ItemDraftDto draft;
    draft.kind = pl::ItemKind::ApiKey;
    draft.title = "In alpha";
    draft.fields.push_back(items::SecretFieldDraft{"key", zorv_crypto::SecretString("sk"), false, {}, {}, {}});
    const auto created = f.app().create_item(std::move(draft));
    ASSERT_TRUE(created);
    auto r = request(0, "key", "openai", "a");
    r.item_id = created->id;
    const auto grant = f.app().mint_grant(r);
    ASSERT_TRUE(grant);
    const auto live = f.app().grants()->lookup(grant->handle, now_of(f));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->vault_id.size(), 32u);

    ASSERT_TRUE(f.app().select_named_vault("beta"));
    ASSERT_TRUE(f.app().use_grant(grant->handle, now_of(f)).has_value());
    ASSERT_TRUE(f.app().log_proxy_request(*live, "api.openai.com", "attached").has_value());
    ASSERT_TRUE(f.app().log_grant_activity(*live, "auto", GrantLogOp::Use).has_value());
    ASSERT_TRUE(f.app()
                    .log_grant_decision({.op = GrantLogOp::Deny, .item_id = created->id, .title = "In alpha",
                                         .field = "key", .alias = "a", .reason = "", .expires_at = 0})
                    .has_value());
    EXPECT_EQ(ops(f.app().grant_log().value()), std::vector<std::string>{"deny"}) << "beta shows only its own";

    const auto alpha = log_on_disk(f, "alpha");
    ASSERT_EQ(ops(alpha), (std::vector<std::string>{"mint", "use", "use", "use"}));
    EXPECT_EQ(alpha[2].dest_host, "api.openai.com");
    EXPECT_EQ(alpha[2].status, "attached");
    EXPECT_TRUE(alpha[2].reason.empty());
    EXPECT_EQ(alpha[3].reason, "auto");
    EXPECT_EQ(alpha[3].dest_host, "api.openai.com") << "an activity event copies the grant's host";
    EXPECT_TRUE(alpha[3].status.empty());
    const auto beta = log_on_disk(f, "beta");
    ASSERT_EQ(ops(beta), std::vector<std::string>{"deny"});
    EXPECT_TRUE(beta[0].handle.empty());
    EXPECT_EQ(beta[0].alias, "a");
    EXPECT_TRUE(log_on_disk(f).empty()) << "nothing reached the default vault";
}

TEST(StateGrantLog, WritersRefuseWithoutASessionOrAVaultThatIsGone) {
    StateFixture f;
    f.unlock(fixture_vault());
    grants::LiveGrant g;
    g.handle = std::string(32, 'e');
    g.item_id = id_of(LOGIN);
    g.vault_id = std::string(32, '9');
    EXPECT_EQ(f.app().log_grant_activity(g, "", GrantLogOp::Revoke).error(), IpcError::NotFound);
    g.vault_id = "not an id";
    EXPECT_EQ(f.app().log_proxy_request(g, "h", "attached").error(), IpcError::NotFound);
    g.vault_id.clear();
    f.app().lock();
    EXPECT_EQ(f.app().log_grant_activity(g, "", GrantLogOp::Revoke).error(), IpcError::Locked);
    EXPECT_EQ(f.app().log_grant_decision({}).error(), IpcError::Locked);
    EXPECT_EQ(f.app().note_rule_use("github", "a").error(), IpcError::Locked);
    EXPECT_EQ(f.app().grant_log().error(), IpcError::Locked);
    ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
    EXPECT_TRUE(f.app().grant_log().value().empty()) << "nothing is replayed after an unlock";
}

TEST(StateGrantLog, ANewerSchemaRefusesEveryWrite) {
    StateFixture f;
    auto p = payload_with(fixture_vault().items, 3);
    p.always_approve = {pl::AlwaysApproveRule{"github", "", id_of(LOGIN), "token", 60, 0, T0 + 10, 0}};
    f.unlock(p);
    EXPECT_EQ(f.app().mint_grant(request(LOGIN, "token")).error(), IpcError::ReadOnly);
    EXPECT_EQ(f.app().log_grant_decision({.op = GrantLogOp::Request}).error(), IpcError::ReadOnly);
    EXPECT_EQ(f.app().note_rule_use("github", "").error(), IpcError::ReadOnly);
}

TEST(StateGrantLog, TheThousandAndFirstEventDropsTheOldestOnDisk) {
    auto p = fixture_vault();
    for (int i = 0; i < 1000; ++i) {
        pl::GrantEvent e;
        e.ts = 1'000 + i;
        e.op = GrantLogOp::Request;
        e.alias = "old-" + std::to_string(i);
        p.grant_log.push_back(std::move(e));
    }
    StateFixture f;
    f.unlock(p);
    ASSERT_TRUE(f.app().log_grant_decision({.op = GrantLogOp::RuleRevoke, .alias = "newest"}).has_value());
    const auto log = log_on_disk(f);
    ASSERT_EQ(log.size(), 1000u);
    EXPECT_EQ(log.front().alias, "old-1");
    EXPECT_EQ(log.back().alias, "newest");
    EXPECT_EQ(log.back().op, GrantLogOp::RuleRevoke);
    EXPECT_EQ(log.back().ts, T0);
}

TEST(StateGrantLog, RuleUseCountsTheFirstMatchAndSavesOnlyAChange) {
    const auto rule = [](std::string service, std::string alias, std::uint64_t count, std::int64_t expires) {
        return pl::AlwaysApproveRule{std::move(service), std::move(alias), id_of(LOGIN), "token", 600, T0 - 100,
                                     expires, count};
    };
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    auto p = fixture_vault();
    p.always_approve = {rule("github", "a", 5, T0 - 1), rule("github", "a", 0, T0 + 100),
                        rule("github", "b", MAX, T0 + 100), rule("npm", "a", 0, T0 + 100)};
    StateFixture f;
    f.unlock(p);
    const auto counts = [&f] {
        std::vector<std::uint64_t> out;
        // Keep the reopened vault alive: a loop over a member of the temporary would read freed rules.
        const auto reopened = f.reopen();
        for (const auto& r : reopened.always_approve())
            out.push_back(r.use_count);
        return out;
    };

    auto before = f.vault_bytes();
    ASSERT_TRUE(f.app().note_rule_use("github", "a").has_value());
    EXPECT_EQ(counts(), (std::vector<std::uint64_t>{6, 0, MAX, 0})) << "only the first, expired or not";
    EXPECT_NE(f.vault_bytes(), before);

    // A use that changes nothing writes nothing: the file keeps every byte.
    struct Case {
        const char* what;
        const char* service;
        const char* alias;
        std::expected<void, IpcError> answer;
    };
    const Case unchanged[] = {
        {"a count at its limit", "github", "b", {}},
        {"no rule of that service (names compare exactly)", "GitHub", "a", std::unexpected(IpcError::NotFound)},
        {"no rule of that alias", "npm", "b", std::unexpected(IpcError::NotFound)},
    };
    for (const Case& c : unchanged) {
        before = f.vault_bytes();
        EXPECT_EQ(f.app().note_rule_use(c.service, c.alias), c.answer) << c.what;
        EXPECT_EQ(f.vault_bytes(), before) << c.what;
        EXPECT_EQ(counts(), (std::vector<std::uint64_t>{6, 0, MAX, 0})) << c.what;
    }
}

TEST(StateGrantLog, RuleUseCountsInTheSelectedNamedVault) {
    StateFixture f;
    auto p = fixture_vault();
    p.always_approve = {pl::AlwaysApproveRule{"github", "a", id_of(LOGIN), "token", 60, 0, T0 + 10, 0}};
    f.unlock(p);
    ASSERT_TRUE(f.app().add_named_vault("alpha", true));
    ASSERT_TRUE(f.app().select_named_vault("alpha"));
    EXPECT_EQ(f.app().note_rule_use("github", "a").error(), IpcError::NotFound) << "the named vault has no rule";
    EXPECT_EQ(f.reopen().always_approve()[0].use_count, 0u) << "the default vault's rule is not counted";
}

} // namespace
