// Named inner vault formats: names, ids, the key wrap and the inner seal.

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "zorv/core/vaults.hpp"

namespace {

using namespace session_test;
namespace vaults = zorv_core::vaults;
using zorv_core::ResolveError;

TEST(VaultNames, Normalisation) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"Work", "work"},
        {"work", "work"},
        {"WORK", "work"},
        {"2024-tax-docs", "2024-tax-docs"},
        {"a", "a"},
        {std::string(64, 'x'), std::string(64, 'x')},
        {std::string(65, 'x'), std::nullopt},
        {"", std::nullopt},
        {"-work", std::nullopt},
        {"my_vault", std::nullopt},
        {"my vault", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
        {"work.", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = vaults::normalize_vault_name(c.in);
        if (c.out) {
            ASSERT_TRUE(r) << c.in;
            EXPECT_EQ(*r, *c.out);
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error(), ResolveError::KindMismatch);
        }
    }
}

TEST(VaultIds, HexFormAndParsing) {
    vaults::VaultId id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<std::uint8_t>(i * 17);
    const auto text = vaults::vault_id_hex(id);
    EXPECT_EQ(text, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(vaults::parse_vault_id(text), id);
    EXPECT_EQ(vaults::parse_vault_id("00112233445566778899AABBCCDDEEFF"), id);
    EXPECT_FALSE(vaults::parse_vault_id("00112233445566778899aabbccddeef"));
    EXPECT_FALSE(vaults::parse_vault_id("00112233445566778899aabbccddeeffa"));
    EXPECT_FALSE(vaults::parse_vault_id("00112233445566778899aabbccddeefg"));
    EXPECT_NE(vaults::random_vault_id(), vaults::random_vault_id());
}

TEST(VaultKeys, WrapBindsRegionKeyAndId) {
    const auto region = keys::random_key<keys::Dek>();
    const auto inner = keys::random_key<keys::Dek>();
    const auto id = vaults::random_vault_id();
    const auto wrapped = vaults::wrap_dek(region, id, inner);
    ASSERT_EQ(wrapped.size(), 72u);
    EXPECT_NE(wrapped, vaults::wrap_dek(region, id, inner)); // fresh nonce

    const auto back = vaults::unwrap_dek(region, id, wrapped);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::ranges::equal(back->bytes(), inner.bytes()));

    auto other_id = id;
    other_id[0] ^= 1;
    EXPECT_FALSE(vaults::unwrap_dek(region, other_id, wrapped));
    EXPECT_FALSE(vaults::unwrap_dek(keys::random_key<keys::Dek>(), id, wrapped));
    auto flipped = wrapped;
    flipped[30] ^= 1;
    EXPECT_FALSE(vaults::unwrap_dek(region, id, flipped));
    EXPECT_FALSE(vaults::unwrap_dek(region, id, std::span(wrapped).first(71)));
}

TEST(VaultKeys, InnerSealBindsKeyIdAndHeader) {
    const auto key = keys::random_key<keys::Dek>();
    const auto id = vaults::random_vault_id();
    fmt::HeaderBytes header{};
    zorv_crypto::rng::fill(header);
    const auto plain = empty_encoded();

    const auto sealed = vaults::seal_inner(key, id, header, plain);
    EXPECT_EQ(sealed.size(), plain.size() + 40);
    EXPECT_NE(sealed, vaults::seal_inner(key, id, header, plain));
    const auto opened = vaults::open_inner(key, id, header, sealed);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::ranges::equal(*opened, plain));

    for (std::size_t i = 0; i < header.size(); i += 19) {
        auto other = header;
        other[i] ^= 0x01;
        EXPECT_FALSE(vaults::open_inner(key, id, other, sealed)) << "header byte " << i;
    }
    auto other_id = id;
    other_id[15] ^= 1;
    EXPECT_FALSE(vaults::open_inner(key, other_id, header, sealed));
    EXPECT_FALSE(vaults::open_inner(key, id, header, std::span(sealed).first(39)));
    // An empty payload seals to exactly nonce and tag, and opens to nothing at all.
    const auto empty = vaults::seal_inner(key, id, header, {});
    ASSERT_EQ(empty.size(), 40u);
    const auto nothing = vaults::open_inner(key, id, header, empty);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST(VaultEntries, NamesInUseAndPromoteDefault) {
    pl::VaultPayload p = pl::empty_payload(5);
    EXPECT_EQ(vaults::names_in_use(p), std::vector<std::string>{"default"});

    vaults::promote_default(p);
    ASSERT_EQ(p.vaults.size(), 1u);
    EXPECT_EQ(p.vaults[0].name, "default");
    EXPECT_TRUE(p.vaults[0].duress_visible);
    EXPECT_TRUE(p.vaults[0].wrapped_dek.empty());
    EXPECT_TRUE(p.vaults[0].sealed.empty());
    EXPECT_TRUE(vaults::parse_vault_id(p.vaults[0].id));
    EXPECT_EQ(p.vaults[0].id, vaults::vault_id_hex(*vaults::parse_vault_id(p.vaults[0].id))); // lower case
    EXPECT_EQ(p.schema_version, 2);

    p.vaults.push_back(
        pl::VaultEntry{.id = "x", .name = "work", .duress_visible = false, .wrapped_dek = {}, .sealed = {}});
    p.schema_version = 1;
    vaults::promote_default(p);
    EXPECT_EQ(p.vaults.size(), 2u); // only a payload without entries gets one
    EXPECT_EQ(p.schema_version, 2);
    EXPECT_EQ(vaults::names_in_use(p), (std::vector<std::string>{"default", "work"}));
}

} // namespace
