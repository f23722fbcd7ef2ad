// A whole grant life written through the state and read back from the file in another process by the
// independent Python reader of the vault layout (python3-argon2, PyNaCl, python3-msgpack).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/vault_commands_fixture.hpp"

namespace zorv_app::vault_commands_test {
namespace {

constexpr std::int64_t CLOCK_START = 1'800'000'000;

nlohmann::json grant_log_read_independently(const VaultEnv& env) {
    const auto j = read_with_python(env, PASSWORD);
    if (j["opens"] != "maintainer") throw std::runtime_error("the python reader did not open the vault");
    return j["grant_log"];
}

TEST(GrantLogOnDisk, MintSupersedeUseExpiryAsAnotherProgramReadsIt) {
    VaultEnv env;
    env.place(standard_vault());
    env.open_with(PASSWORD);
    items::ItemDraftDto draft;
    draft.kind = pl::ItemKind::ApiKey;
    draft.title = "GitHub, \"work\"";
    draft.fields.push_back(items::SecretFieldDraft{"token", SecretString("ghp_real"), false, {}, {}, {}});
    const auto item = env.app().create_item(std::move(draft));
    ASSERT_TRUE(item.has_value());

    grants::MintRequest r;
    r.item_id = item->id;
    r.field = "token";
    r.service = "github";
    r.alias = "work";
    r.ttl_secs = 60;
    const auto first = env.app().mint_grant(r);
    env.wall_clock->advance(std::chrono::seconds(1));
    r.run_id = "run-2";
    const auto second = env.app().mint_grant(r);
    ASSERT_TRUE(first && second);
    env.wall_clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(env.app().use_grant(second->handle, env.wall_clock->now()).has_value());

    env.wall_clock->advance(std::chrono::seconds(60)); // past the second grant's expiry at CLOCK_START + 61
    EXPECT_EQ(env.app().use_grant(second->handle, env.wall_clock->now()).error(), IpcError::NotFound);
    EXPECT_EQ(env.app().use_grant(second->handle, env.wall_clock->now()).error(), IpcError::NotFound);
    EXPECT_TRUE(env.app().revoke_grant(second->handle, "cleanup").has_value());

    const auto event = [&](std::int64_t ts, const char* op, const dto::GrantDto& g, std::int64_t expires) {
        return nlohmann::json{{"ts", ts},           {"op", op},          {"item_id", item->id},
                              {"title", "GitHub, \"work\""}, {"field", "token"}, {"handle", g.handle},
                              {"expires_at", expires},       {"alias", "work"}};
    };
    auto mint_a = event(CLOCK_START, "mint", *first, CLOCK_START + 60);
    mint_a["reason"] = "standalone";
    mint_a["dest_host"] = "api.github.com";
    auto mint_b = event(CLOCK_START + 1, "mint", *second, CLOCK_START + 61);
    mint_b["run_id"] = "run-2";
    mint_b["dest_host"] = "api.github.com";
    auto superseded = event(CLOCK_START + 1, "revoke", *first, CLOCK_START + 60);
    superseded["reason"] = "superseded";
    superseded["dest_host"] = "api.github.com";
    auto use = event(CLOCK_START + 2, "use", *second, CLOCK_START + 61);
    use["run_id"] = "run-2";
    auto expiry = event(CLOCK_START + 62, "expiry", *second, CLOCK_START + 61);
    expiry["run_id"] = "run-2";
    expiry["dest_host"] = "api.github.com";

    const nlohmann::json expected = {mint_a, mint_b, superseded, use, expiry};
    EXPECT_EQ(grant_log_read_independently(env), expected);
}

} // namespace
} // namespace zorv_app::vault_commands_test
