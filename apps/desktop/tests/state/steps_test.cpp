// The session steps that later services build on: item and field lookups, agent keys, the vault id
// text, rules and the grant log, including where they land with a named vault selected.

#include <gtest/gtest.h>
#include <sodium.h>

#include "item_fixtures.hpp"
#include "state/steps.hpp"
#include "support/state_fixture.hpp"
#include "zorv/agent/sign.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
namespace steps = zorv_app::state::steps;
using zorv_core::test::blob_field;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

pl::ItemId id_of(std::uint8_t b) {
    pl::ItemId id;
    id.fill(b);
    return id;
}

zorv_core::session::Session open(const pl::VaultPayload& p) {
    session_test::VaultRecipe recipe;
    recipe.main_payload = session_test::encoded(p);
    return session_test::open_session(session_test::build_vault(recipe));
}

// An OpenSSH public-key line for a 32-byte Ed25519 key, and its wire blob.
std::pair<std::string, std::vector<std::uint8_t>> ed25519_line(std::uint8_t fill) {
    std::vector<std::uint8_t> blob = {0, 0, 0, 11};
    const std::string type = "ssh-ed25519";
    blob.insert(blob.end(), type.begin(), type.end());
    blob.insert(blob.end(), {0, 0, 0, 32});
    blob.insert(blob.end(), 32, fill);
    std::string b64(sodium_base64_ENCODED_LEN(blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), blob.data(), blob.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    return {type + " " + b64 + " me@host", blob};
}

TEST(StateSteps, FindAndSecretField) {
    auto future = make_item(pl::ItemKind::Login, {}, "future", 3);
    future.kind = pl::StoredKind::from_wire_name("Hologram");
    const auto s = open(payload_with({make_item(pl::ItemKind::Login,
                                                {text_field("user", "alice"), secret_field("password", "pw"),
                                                 secret_field("password", "second")},
                                                "login", 1),
                                      future}));
    EXPECT_EQ((*steps::find_item(s, id_of(1)))->title, "login");
    EXPECT_EQ(steps::find_item(s, id_of(2)).error(), IpcError::NotFound);
    EXPECT_EQ(steps::find_item(s, id_of(3)).error(), IpcError::KindMismatch);

    EXPECT_EQ(steps::secret_field(s, id_of(1), "password")->view(), "pw"); // the first of that name
    EXPECT_EQ(steps::secret_field(s, id_of(1), "user").error(), IpcError::KindMismatch);
    EXPECT_EQ(steps::secret_field(s, id_of(1), "pin").error(), IpcError::NoSuchField);
    EXPECT_EQ(steps::secret_field(s, id_of(2), "password").error(), IpcError::NotFound);
}

TEST(StateSteps, AgentKeyFromAnSshKeyItem) {
    const std::vector<std::uint8_t> seed(32, 0x07);
    const std::string line = *zorv_agent::sign::public_line(seed, "laptop");
    const std::vector<std::uint8_t> blob = *zorv_agent::sign::public_blob_of(seed);
    const std::string other_key_line = ed25519_line(0x42).first;
    const auto item = [&](std::uint8_t id, pl::ItemKind kind, std::vector<pl::Field> fields) {
        return make_item(kind, std::move(fields), "deploy key", id);
    };
    const auto s = open(payload_with({
        item(1, pl::ItemKind::SshKey, {text_field("public_key", line), blob_field("private_key", seed)}),
        item(2, pl::ItemKind::Login, {text_field("public_key", line), blob_field("private_key", seed)}),
        item(3, pl::ItemKind::SshKey, {text_field("public_key", line)}),
        item(4, pl::ItemKind::SshKey, {text_field("public_key", line), text_field("private_key", "text")}),
        item(5, pl::ItemKind::SshKey, {blob_field("private_key", seed)}),
        item(6, pl::ItemKind::SshKey, {secret_field("public_key", line), blob_field("private_key", seed)}),
        item(7, pl::ItemKind::SshKey,
             {text_field("public_key", "ssh-rsa AAAA"), blob_field("private_key", seed)}),
        // A public key that is not the seed's, and a seed of the wrong size.
        item(8, pl::ItemKind::SshKey, {text_field("public_key", other_key_line), blob_field("private_key", seed)}),
        item(10, pl::ItemKind::SshKey,
             {text_field("public_key", line),
              blob_field("private_key", std::vector<std::uint8_t>(seed.begin(), seed.end() - 1))}),
    }));
    const zorv_core::agent_boundary::WallTime now{1'700'000'000, 5};
    const zorv_core::agent_boundary::Lifetime ttl{60, 0};

    auto key = steps::agent_key(s, id_of(1), "private_key", ttl, now);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->blob, blob);
    EXPECT_EQ(key->comment, "deploy key");
    EXPECT_EQ(std::vector<std::uint8_t>(key->secret.begin(), key->secret.end()), seed);
    EXPECT_EQ(key->expires_at, (zorv_core::agent_boundary::WallTime{1'700'000'060, 5}));

    const std::pair<std::uint8_t, IpcError> refusals[] = {
        {2, IpcError::KindMismatch}, {3, IpcError::NoSuchField}, {4, IpcError::KindMismatch},
        {5, IpcError::NoSuchField},  {6, IpcError::NoSuchField}, {7, IpcError::KindMismatch},
        {8, IpcError::KindMismatch}, {10, IpcError::KindMismatch}, {9, IpcError::NotFound},
    };
    for (const auto& [id, code] : refusals) {
        EXPECT_EQ(steps::agent_key(s, id_of(id), "private_key", ttl, now).error(), code) << int(id);
    }
}

TEST(StateSteps, VaultIdText) {
    EXPECT_EQ(steps::vault_id_text(open(payload_with({}))), "");

    auto p = payload_with({});
    pl::VaultEntry outer_entry;
    outer_entry.id = "0123456789ABCDEF0123456789ABCDEF";
    outer_entry.name = "default";
    p.vaults.push_back(outer_entry);
    p.schema_version = 2;
    EXPECT_EQ(steps::vault_id_text(open(p)), "0123456789abcdef0123456789abcdef");
    p.vaults[0].id = "not an id";
    EXPECT_EQ(steps::vault_id_text(open(p)), "");

    auto s = open(payload_with({}));
    const auto added = steps::add_vault(s, "work", true);
    ASSERT_TRUE(added.has_value());
    ASSERT_TRUE(steps::select_vault(s, "work").has_value());
    EXPECT_EQ(steps::vault_id_text(s), added->id);
}

TEST(StateSteps, RulesAndGrantLogFollowTheSelectedVault) {
    auto s = open(payload_with({}));
    pl::AlwaysApproveRule rule;
    rule.service = "github";
    rule.alias = "ci";
    ASSERT_TRUE(steps::replace_rules(s, {rule}).has_value());
    ASSERT_TRUE(steps::add_vault(s, "work", true).has_value());
    ASSERT_TRUE(steps::select_vault(s, "work").has_value());
    EXPECT_TRUE(steps::rules(s).empty());

    pl::GrantEvent event;
    event.op = pl::GrantLogOp::Use;
    event.title = "inner";
    for (int i = 0; i < 1001; ++i)
        ASSERT_TRUE(steps::append_grant_event(s, event).has_value());
    EXPECT_EQ(steps::grant_log(s).size(), 1000u);
    rule.alias = "deploy";
    ASSERT_TRUE(steps::replace_rules(s, {rule}).has_value());
    EXPECT_EQ(steps::rules(s).at(0).alias, "deploy");

    ASSERT_TRUE(steps::select_vault(s, "default").has_value());
    EXPECT_EQ(steps::rules(s).at(0).alias, "ci");
    EXPECT_TRUE(steps::grant_log(s).empty());
    // The inner changes were sealed back into the outer payload.
    ASSERT_TRUE(steps::select_vault(s, "work").has_value());
    EXPECT_EQ(steps::grant_log(s).size(), 1000u);
}

TEST(StateSteps, ANewerSchemaRefusesEveryWriteButStillReads) {
    auto s = open(payload_with({make_item(pl::ItemKind::Login, {}, "kept", 1)}, 3));
    EXPECT_EQ(steps::upsert_item(s, make_item(pl::ItemKind::Login, {}, "new", 2)).error(),
              IpcError::ReadOnly);
    EXPECT_EQ(steps::delete_item(s, id_of(1)).error(), IpcError::ReadOnly);
    EXPECT_EQ(steps::replace_catalog_tags(s, {"x"}).error(), IpcError::ReadOnly);
    EXPECT_EQ(steps::append_grant_event(s, {}).error(), IpcError::ReadOnly);
    EXPECT_EQ(steps::replace_rules(s, {}).error(), IpcError::ReadOnly);
    EXPECT_EQ(steps::set_auto_lock_timeout(s, 1).error(), IpcError::ReadOnly);
    EXPECT_EQ(steps::add_vault(s, "work", true).error(), IpcError::ReadOnly);
    EXPECT_EQ(steps::items(s).size(), 1u);
    EXPECT_EQ(steps::vault_info(s).read_only, true);
}

} // namespace
