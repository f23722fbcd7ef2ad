// Serving the keys of SSH-key items to the agent: with and without a grant tag, listing, importing a
// raw seed as a new item, what the lock path and a new session do to them, and the whole way from a
// vault item to OpenSSH's own tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "item_fixtures.hpp"
#include "openssh_keys.hpp"
#include "running_agent.hpp"
#include "sshd_server.hpp"
#include "support/state_fixture.hpp"
#include "zorv/agent/fingerprint.hpp"
#include "zorv/agent/sign.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using zorv_core::agent_boundary::Lifetime;
using zorv_core::agent_boundary::ServedKey;
using zorv_core::agent_boundary::WallTime;
using zorv_core::test::blob_field;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

std::vector<std::uint8_t> seed_of(std::uint8_t fill) {
    return std::vector<std::uint8_t>(32, fill);
}

pl::ItemWire ssh_item(std::uint8_t id, const char* title, std::uint8_t fill) {
    return make_item(pl::ItemKind::SshKey,
                     {blob_field("private_key", seed_of(fill)),
                      text_field("public_key", *zorv_agent::sign::public_line(seed_of(fill), title)),
                      secret_field("passphrase", "pw")},
                     title, id);
}

class ServedKeys : public ::testing::Test {
protected:
    void SetUp() override {
        fx.unlock(payload_with({ssh_item(0x11, "laptop", 1), ssh_item(0x22, "ci", 2),
                                make_item(pl::ItemKind::SshKey, {blob_field("private_key", seed_of(3))}, "no public", 0x33),
                                make_item(pl::ItemKind::Login, {secret_field("password", "x")}, "login", 0x44)}));
    }
    ZorvApp& app() { return fx.app(); }
    [[nodiscard]] std::vector<std::string> offered() const {
        std::vector<std::string> out;
        for (const auto& k : fx.app_->grant_keys()->served_keys())
            out.push_back(k.comment);
        return out;
    }
    [[nodiscard]] WallTime now() const { return fx.wall_clock->now(); }

    StateFixture fx;
};

TEST_F(ServedKeys, ServingAnItemsKeyAndItsRefusals) {
    const std::string laptop = id_of(0x11);
    std::string upper = laptop;
    upper[0] = 'A';
    upper[1] = 'B';
    struct Case {
        std::string id, field;
        IpcError code;
    };
    for (const Case& c : {Case{upper, "private_key", IpcError::NotFound},
                          Case{std::string(id_of(0x11)).replace(0, 2, "1"), "private_key", IpcError::NotFound},
                          Case{id_of(0x99), "private_key", IpcError::NotFound},
                          Case{laptop, "passphrase", IpcError::KindMismatch},
                          Case{laptop, "public_key", IpcError::KindMismatch},
                          Case{laptop, "missing", IpcError::NoSuchField},
                          Case{id_of(0x33), "private_key", IpcError::NoSuchField},
                          Case{id_of(0x44), "password", IpcError::KindMismatch}}) {
        EXPECT_EQ(app().serve_agent_key(c.id, c.field, Lifetime{60, 0}).error(), c.code) << c.id << " " << c.field;
    }
    EXPECT_TRUE(app().agent_keys()->served_keys().empty());

    const auto served = app().serve_agent_key(laptop, "private_key", Lifetime{60, 0});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->comment, "laptop");
    EXPECT_EQ(served->blob, *zorv_agent::sign::public_blob_of(seed_of(1)));
    EXPECT_EQ(served->expires_at, (WallTime{now().secs + 60, 0}));

    app().lock();
    EXPECT_EQ(app().serve_agent_key(laptop, "private_key", Lifetime{60, 0}).error(), IpcError::Locked);
}

TEST_F(ServedKeys, LifetimesAreClampedAndServingTwiceKeepsOneKey) {
    const std::string laptop = id_of(0x11);
    struct Case {
        std::uint64_t ttl;
        std::int64_t after;
    };
    for (const Case c : {Case{0, 1}, Case{100000, 28800}, Case{3600, 3600}}) {
        const auto served = app().serve_agent_key(laptop, "private_key", Lifetime{c.ttl, 0});
        ASSERT_TRUE(served);
        EXPECT_EQ(served->expires_at.secs, now().secs + c.after) << c.ttl;
    }
    const auto keys = app().agent_keys()->served_keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].expires_at.secs, now().secs + 3600);
}

TEST_F(ServedKeys, GrantKeysAreWithheldWithoutAGrantAndAPlainServeLiftsTheTag) {
    ASSERT_TRUE(app().serve_agent_key(id_of(0x22), "private_key", Lifetime{60, 0}));
    ASSERT_TRUE(app().serve_grant_key(id_of(0x11), "private_key", Lifetime{60, 0}));
    EXPECT_EQ(app().agent_keys()->served_keys().size(), 2u);
    EXPECT_EQ(offered(), (std::vector<std::string>{"ci"}));
    EXPECT_FALSE(app().grant_keys()->is_released(*zorv_agent::sign::public_blob_of(seed_of(1)), now()));

    ASSERT_TRUE(app().serve_agent_key(id_of(0x11), "private_key", Lifetime{60, 0}));
    EXPECT_EQ(offered(), (std::vector<std::string>{"ci", "laptop"}));
}

TEST_F(ServedKeys, ListedUntilJustBeforeTheExpiryInstant) {
    ASSERT_TRUE(app().serve_agent_key(id_of(0x11), "private_key", Lifetime{10, 0}));
    ASSERT_TRUE(app().serve_agent_key(id_of(0x22), "private_key", Lifetime{20, 0}));
    const auto listed = app().list_served_keys();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (dto::ServedKeyDto{zorv_agent::fingerprint::of(*zorv_agent::sign::public_blob_of(seed_of(1))),
                                            "laptop", now().secs + 10}));
    fx.wall_clock->advance(std::chrono::seconds(9));
    EXPECT_EQ(app().list_served_keys().size(), 2u);
    fx.wall_clock->advance(std::chrono::seconds(1));
    ASSERT_EQ(app().list_served_keys().size(), 1u);
    EXPECT_EQ(app().list_served_keys()[0].comment, "ci");
    // Listing removes nothing.
    EXPECT_EQ(app().agent_keys()->served_keys().size(), 2u);

    ServedKey before_epoch{{1}, "old", WallTime{-5, 0}};
    EXPECT_EQ(state::served_dto(before_epoch).expires_at, 0);
}

TEST_F(ServedKeys, LockAndANewSessionForgetKeysAndTags) {
    ASSERT_TRUE(app().serve_grant_key(id_of(0x11), "private_key", Lifetime{60, 0}));
    ASSERT_TRUE(app().serve_agent_key(id_of(0x22), "private_key", Lifetime{60, 0}));
    // What the shell's lock effects run on every lock.
    app().end_session_services();
    EXPECT_TRUE(app().agent_keys()->served_keys().empty());
    // The tag went too: the same key put back by hand is offered.
    const auto seed = seed_of(1);
    app().agent_keys()->serve(zorv_core::agent_boundary::AgentKey::make(*zorv_agent::sign::public_blob_of(seed), "again",
                                                                        zorv_crypto::SecretBytes(seed.begin(), seed.end()),
                                                                        Lifetime{60, 0}, now()));
    EXPECT_EQ(offered(), (std::vector<std::string>{"again"}));

    ASSERT_TRUE(app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)));
    EXPECT_TRUE(app().agent_keys()->served_keys().empty());
}

TEST_F(ServedKeys, ImportStoresANewItemAndServesIt) {
    const auto before = fx.vault_bytes();
    for (const std::size_t n : {31u, 33u, 0u}) {
        EXPECT_EQ(app().import_agent_key("bad", zorv_crypto::SecretBytes(n, 5), Lifetime{60, 0}).error(),
                  IpcError::KindMismatch) << n;
    }
    EXPECT_EQ(fx.vault_bytes(), before);

    const auto imported = app().import_agent_key("imported", zorv_crypto::SecretBytes(32, 5), Lifetime{600, 0});
    ASSERT_TRUE(imported);
    const auto blob = *zorv_agent::sign::public_blob_of(seed_of(5));
    EXPECT_EQ(*imported, (dto::ServedKeyDto{zorv_agent::fingerprint::of(blob), "imported", now().secs + 600}));
    EXPECT_EQ(app().list_served_keys().back(), *imported);
    EXPECT_EQ(offered().back(), "imported");

    // The vault file holds the new item: the seed as bytes, then the public line with the title.
    const auto reopened = fx.reopen();
    const auto& items = reopened.vault().outer().decoded()->items;
    const auto found = std::find_if(items.begin(), items.end(), [](const pl::ItemWire& i) { return i.title == "imported"; });
    ASSERT_NE(found, items.end());
    EXPECT_EQ(found->kind, pl::ItemKind::SshKey);
    ASSERT_EQ(found->fields.size(), 2u);
    EXPECT_EQ(found->fields[0].name, "private_key");
    EXPECT_EQ(*found->fields[0].value.as_blob(), zorv_crypto::SecretBytes(32, 5));
    EXPECT_EQ(found->fields[1].name, "public_key");
    EXPECT_EQ(*found->fields[1].value.as_text(), *zorv_agent::sign::public_line(seed_of(5), "imported"));
    EXPECT_EQ(found->created_at, fx.wall_clock->unix_seconds());
    EXPECT_TRUE(found->tags.empty());

    app().lock();
    EXPECT_EQ(app().import_agent_key("locked", zorv_crypto::SecretBytes(32, 6), Lifetime{60, 0}).error(),
              IpcError::Locked);
    EXPECT_EQ(app().import_agent_key("locked", zorv_crypto::SecretBytes(31, 6), Lifetime{60, 0}).error(),
              IpcError::KindMismatch);
}

// A key made by ssh-keygen, imported as an item and served through the agent socket, is the key
// OpenSSH knows: same fingerprint, same public line.
TEST_F(ServedKeys, OpenSshToolsSeeTheImportedKeyAsSshKeygenMadeIt) {
    ScratchDir keys;
    const auto key = zorv_agent::test::openssh::generate(keys, "id", "deploy@zorv");
    ASSERT_TRUE(key);
    ASSERT_TRUE(app().import_agent_key("deploy@zorv", zorv_crypto::SecretBytes(key->seed.begin(), key->seed.end()),
                                       Lifetime{600, 0}));
    zorv_agent::test::RunningAgent agent(app().grant_keys(), [clock = fx.wall_clock] {
        return clock->now();
    });
    ASSERT_TRUE(agent.listening());

    const auto listed = zorv_core::test::run_shell(agent.auth_sock_env() + "ssh-add -l");
    const auto expected = zorv_core::test::run_shell("ssh-keygen -lf '" + key->private_path + ".pub'");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, expected.out);
    EXPECT_NE(listed.out.find(" deploy@zorv (ED25519)"), std::string::npos) << listed.out;

    const auto lines = zorv_core::test::run_shell(agent.auth_sock_env() + "ssh-add -L");
    EXPECT_EQ(lines.out, key->public_line + "\n");
}

} // namespace

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;

class GrantServedKeys : public ServedKeys {};

TEST_F(GrantServedKeys, MintingOnTheKeyServesItForTheGrantAndOnlyWhileItLives) {
    const auto minted = app().mint_grant(
        grants::MintRequest{.item_id = id_of(0x11), .field = "private_key", .ttl_secs = 120});
    ASSERT_TRUE(minted);
    const auto served = app().list_served_keys();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].expires_at, now().secs + 120);
    EXPECT_EQ(offered(), (std::vector<std::string>{"laptop"}));

    // A grant on another field of the same item serves nothing.
    ASSERT_TRUE(app().mint_grant(grants::MintRequest{.item_id = id_of(0x22), .field = "passphrase"}));
    EXPECT_EQ(app().list_served_keys().size(), 1u);

    ASSERT_TRUE(app().revoke_grant(minted->handle, ""));
    EXPECT_TRUE(offered().empty());
    EXPECT_EQ(app().agent_keys()->served_keys().size(), 1u);
}

TEST_F(GrantServedKeys, AKeyThatCannotBeServedTakesItsGrantBack) {
    // The public key of item 0x55 is not its seed's.
    fx.unlock(payload_with({make_item(pl::ItemKind::SshKey,
                                      {blob_field("private_key", seed_of(5)),
                                       text_field("public_key", *zorv_agent::sign::public_line(seed_of(6), "x"))},
                                      "mismatched", 0x55)}));
    EXPECT_EQ(app().mint_grant(grants::MintRequest{.item_id = id_of(0x55), .field = "private_key"}).error(),
              IpcError::KindMismatch);
    EXPECT_TRUE(app().grants()->list(now()).empty());
    EXPECT_TRUE(app().agent_keys()->served_keys().empty());
}

// An SSH login through the agent socket with a key the vault serves under a grant: it works while the
// grant lives and is refused once the grant expires or is revoked.
TEST_F(GrantServedKeys, SshLoginFollowsTheGrant) {
    ScratchDir keys;
    const auto key = zorv_agent::test::openssh::generate(keys, "id", "deploy@zorv");
    ASSERT_TRUE(key);
    ASSERT_TRUE(app().import_agent_key("deploy@zorv", zorv_crypto::SecretBytes(key->seed.begin(), key->seed.end()),
                                       Lifetime{600, 0}));
    app().revoke_served_keys(); // from here on only a grant serves it
    const auto items = app().list_items();
    const auto item = std::find_if(items->begin(), items->end(), [](const auto& i) { return i.title == "deploy@zorv"; });
    ASSERT_NE(item, items->end());

    zorv_agent::test::RunningAgent agent(app().grant_keys(), [clock = fx.wall_clock] { return clock->now(); });
    ASSERT_TRUE(agent.listening());
    ScratchDir server_dir;
    zorv_agent::test::SshServer sshd(server_dir, key->public_line);
    ASSERT_TRUE(sshd.ready()) << sshd.log();

    const auto denied_before = sshd.login(agent.socket().string());
    EXPECT_NE(denied_before.out.find("Permission denied (publickey)"), std::string::npos) << denied_before.out;

    const auto minted = app().mint_grant(grants::MintRequest{.item_id = item->id, .field = "private_key", .ttl_secs = 300});
    ASSERT_TRUE(minted);
    const auto in = sshd.login(agent.socket().string());
    EXPECT_EQ(in.status, 0) << in.out << sshd.log();
    EXPECT_NE(in.out.find("zorv-login-ok"), std::string::npos);

    fx.wall_clock->advance(std::chrono::seconds(300));
    const auto expired = sshd.login(agent.socket().string());
    EXPECT_NE(expired.out.find("Permission denied (publickey)"), std::string::npos) << expired.out;

    const auto again = app().mint_grant(grants::MintRequest{.item_id = item->id, .field = "private_key", .ttl_secs = 300});
    ASSERT_TRUE(again);
    EXPECT_EQ(sshd.login(agent.socket().string()).status, 0);
    ASSERT_TRUE(app().revoke_grant(again->handle, "done"));
    const auto revoked = sshd.login(agent.socket().string());
    EXPECT_NE(revoked.out.find("Permission denied (publickey)"), std::string::npos) << revoked.out;
}

} // namespace
