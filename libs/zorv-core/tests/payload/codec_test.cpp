// Vault payload codec against fixtures written by python3-msgpack (tests/data/payload/make_fixtures.py)
// and against python3-msgpack re-packing what we write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "zorv/core/payload/codec.hpp"

using namespace zorv_core::payload;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const fs::path DATA = fs::path(ZORV_TEST_DATA_DIR) / "payload";

Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const fs::path& p, std::span<const std::uint8_t> b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

Bytes plain(const zorv_crypto::SecretBytes& b) { return Bytes(b.begin(), b.end()); }

Bytes reencode(std::span<const std::uint8_t> in) {
    auto p = decode(in);
    if (!p) return {};
    auto e = encode(*p);
    EXPECT_TRUE(e.has_value());
    return e ? plain(*e) : Bytes{};
}

Bytes key(std::string_view k) {
    Bytes b;
    b.reserve(1 + k.size());
    b.push_back(static_cast<std::uint8_t>(0xa0 + k.size()));
    for (char c : k) b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

// Position of `needle` in `hay`, or npos.
std::size_t find(const Bytes& hay, const Bytes& needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

Bytes encoded(const VaultPayload& p) {
    auto e = encode(p);
    EXPECT_TRUE(e.has_value());
    return e ? plain(*e) : Bytes{};
}

ItemWire sample_item() {
    ItemWire it;
    for (std::size_t i = 0; i < it.id.size(); ++i) it.id[i] = static_cast<std::uint8_t>(0xa0 + i);
    it.kind = ItemKind::Login;
    it.title = "t";
    return it;
}

} // namespace

TEST(PayloadCodec, EmptyPayloadHasTheFixedBytes) {
    const auto want = read_file(DATA / "empty_1700000000.msgpack");
    ASSERT_EQ(want.size(), 134u);
    auto got = try_encode_empty(1700000000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(plain(*got), want);
    // created_at as uint32 big-endian, right after its key.
    const Bytes t = {0xce, 0x65, 0x53, 0xf1, 0x00};
    EXPECT_EQ(find(want, key("created_at")) + 11, find(want, t));

    auto zero = try_encode_empty(0);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->size(), 126u);
    auto back = decode(*zero);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, empty_payload(0));
}

TEST(PayloadCodec, CanonicalFixtureRoundTripsAndDecodesToTheModel) {
    const auto canon = read_file(DATA / "canonical.msgpack");
    ASSERT_GT(canon.size(), 1000u);
    auto p = decode(canon);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(encoded(*p), canon);

    EXPECT_EQ(p->schema_version, 2);
    EXPECT_EQ(p->created_at, 1700000000);
    ASSERT_EQ(p->items.size(), 7u);
    const auto& login = p->items[0];
    EXPECT_EQ(login.kind, ItemKind::Login);
    EXPECT_EQ(login.expires_at, 1800000000);
    EXPECT_EQ(login.version, 3u);
    ASSERT_EQ(login.fields.size(), 3u);
    ASSERT_TRUE(login.fields[1].value.is_secret());
    EXPECT_EQ(login.fields[1].value.as_secret()->view(), "correct horse battery staple");
    EXPECT_EQ(login.fields[1].used_at, 1700000050);
    EXPECT_FALSE(login.fields[0].used_at.has_value());

    const auto& env = p->items[1];
    EXPECT_EQ(env.created_at, -40000);
    EXPECT_EQ(env.version, 1u); // stored 0, read as 1
    EXPECT_EQ(env.fields[0].branch, "prod");
    EXPECT_EQ(env.fields[2].branch, "");

    const auto& ssh = p->items[2];
    ASSERT_TRUE(ssh.fields[2].value.is_blob());
    EXPECT_EQ(ssh.fields[2].value.as_blob()->size(), 300u);
    EXPECT_EQ(ssh.fields[4].value.as_text()->size(), std::string("ünïcødé ✓ 𝄞").size());
    EXPECT_EQ(ssh.version, 4294967295u);

    // Unknown kinds are kept verbatim (and the round trip above wrote them back byte for byte).
    EXPECT_FALSE(p->items[3].kind.is_known());
    EXPECT_EQ(p->items[3].kind.wire_name(), "login");
    EXPECT_EQ(p->items[4].kind.wire_name(), "Spaceship");

    EXPECT_EQ(p->settings.phosphor, Phosphor::WorkersOrange);
    EXPECT_EQ(p->settings.text_size, TextSize::Small);
    ASSERT_EQ(p->grant_log.size(), 4u);
    EXPECT_EQ(p->grant_log[2].op, GrantLogOp::RuleRevoke);
    EXPECT_EQ(p->grant_log[2].expires_at, -2147483649LL);
    EXPECT_EQ(p->always_approve[1].use_count, UINT64_MAX);
    EXPECT_EQ(p->always_approve[1].created, INT64_MIN);
    ASSERT_EQ(p->vaults.size(), 3u);
    EXPECT_TRUE(p->vaults[0].wrapped_dek.empty());
    EXPECT_EQ(p->vaults[1].wrapped_dek.size(), 72u);
    EXPECT_EQ(p->vaults[1].sealed.size(), 140u);
    ASSERT_EQ(p->bucket_slots.size(), 2u);
    EXPECT_EQ(p->bucket_slots[1].bucket, 16'777'216u);
    ASSERT_EQ(p->bucket_slots[1].slots.size(), 448u);
    EXPECT_EQ(p->bucket_slots[1].slots[1], 12 + 37) << "the bytes as the fixture's pattern wrote them";
}

TEST(PayloadCodec, EveryAcceptedFormReencodesToTheCanonicalBytes) {
    const auto canon = read_file(DATA / "canonical.msgpack");
    const auto forms = files_in(DATA / "forms");
    ASSERT_GE(forms.size(), 13u);
    for (const auto& f : forms) {
        SCOPED_TRACE(f.filename().string());
        const auto in = read_file(f);
        ASSERT_NE(in, canon);
        ASSERT_TRUE(decode(in).has_value());
        EXPECT_EQ(reencode(in), canon);
    }
}

TEST(PayloadCodec, AcceptedEdgeCases) {
    using Check = std::function<void(const VaultPayload&, const Bytes& reencoded)>;
    const VaultPayload def;
    std::map<std::string, Check> checks = {
        {"empty_map", [&](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p, def); }},
        {"explicit_empty_payload",
         [&](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p, empty_payload(1700000000));
             EXPECT_EQ(re, read_file(DATA / "empty_1700000000.msgpack"));
         }},
        {"settings_only_cyan",
         [](const VaultPayload& p, const Bytes&) {
             Settings want;
             want.phosphor = Phosphor::Cyan;
             EXPECT_EQ(p.settings, want);
         }},
        {"settings_positional_two",
         [](const VaultPayload& p, const Bytes&) {
             Settings want;
             want.auto_lock_timeout_secs = 600;
             want.clipboard_clear_secs = 30;
             EXPECT_EQ(p.settings, want);
         }},
        {"phosphor_index_2", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.settings.phosphor, Phosphor::Amber); }},
        {"phosphor_map_gold", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.settings.phosphor, Phosphor::Gold); }},
        {"phosphor_map_index_13",
         [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.settings.phosphor, Phosphor::Peppermint); }},
        {"text_size_small",
         [](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p.settings.text_size, TextSize::Small);
             EXPECT_NE(find(re, key("text_size")), std::string::npos);
             EXPECT_NE(find(re, Bytes{0x84, 0xb6}), std::string::npos); // settings map of 4
         }},
        {"schema_version_3", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.schema_version, 3); }},
        {"schema_version_0", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.schema_version, 0); }},
        {"key_3_is_items", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.items.size(), 1u); }},
        {"key_10_skipped", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.schema_version, 2); }},
        {"key_9_skipped", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.schema_version, 2); }},
        // The slot sets are known by name only: under the integer 9 they are another writer's key.
        {"key_9_with_slot_sets_skipped",
         [&](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p, def);
             EXPECT_EQ(find(re, key("bucket_slots")), std::string::npos);
         }},
        {"created_at_int64_5", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.created_at, 5); }},
        {"modified_at_uint64_7", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.modified_at, 7); }},
        {"created_at_minus_1",
         [](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p.created_at, -1);
             auto k = key("created_at");
             k.push_back(0xff);
             EXPECT_NE(find(re, k), std::string::npos);
         }},
        {"item_minimal",
         [](const VaultPayload& p, const Bytes&) {
             ASSERT_EQ(p.items.size(), 1u);
             const auto& it = p.items[0];
             EXPECT_TRUE(it.fields.empty() && it.tags.empty());
             EXPECT_EQ(it.created_at, 0);
             EXPECT_EQ(it.modified_at, 0);
             EXPECT_EQ(it.expires_at, 0);
             EXPECT_EQ(it.version, 1u);
         }},
        {"item_positional_3",
         [](const VaultPayload& p, const Bytes&) {
             ASSERT_EQ(p.items.size(), 1u);
             EXPECT_EQ(p.items[0].title, "t");
         }},
        {"item_kind_lowercase",
         [](const VaultPayload& p, const Bytes& re) {
             EXPECT_FALSE(p.items[0].kind.is_known());
             EXPECT_EQ(p.items[0].kind.wire_name(), "login");
             auto k = key("kind");
             auto v = key("login");
             k.insert(k.end(), v.begin(), v.end());
             EXPECT_NE(find(re, k), std::string::npos);
         }},
        {"item_key_0_is_id_key_12_skipped", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.items[0].id[0], 1); }},
        {"item_id_non_utf8_str", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.items[0].id[15], 0xff); }},
        {"item_expires_minus_5",
         [](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p.items[0].expires_at, -5);
             EXPECT_EQ(find(re, key("expires_at")), std::string::npos);
             auto again = decode(re);
             ASSERT_TRUE(again.has_value());
             EXPECT_EQ(again->items[0].expires_at, 0);
         }},
        {"item_version_0", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.items[0].version, 1u); }},
        {"item_extra_key",
         [](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p.items.size(), 1u);
             EXPECT_EQ(find(re, key("colour")), std::string::npos);
         }},
        {"field_value_index_1",
         [](const VaultPayload& p, const Bytes&) {
             const auto& v = p.items[0].fields.at(0).value;
             ASSERT_TRUE(v.is_secret());
             EXPECT_EQ(v.as_secret()->view(), "s");
         }},
        {"field_positional_2",
         [](const VaultPayload& p, const Bytes&) {
             const auto& f = p.items[0].fields.at(0);
             EXPECT_EQ(*f.value.as_text(), "v");
             EXPECT_FALSE(f.used);
             EXPECT_FALSE(f.used_at.has_value());
         }},
        {"field_blob_300",
         [](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p.items[0].fields.at(0).value.as_blob()->size(), 300u);
             auto k = key("Blob");
             k.insert(k.end(), {0xc5, 0x01, 0x2c});
             EXPECT_NE(find(re, k), std::string::npos);
         }},
        {"items_empty_bin", [](const VaultPayload& p, const Bytes&) { EXPECT_TRUE(p.items.empty()); }},
        {"event_without_status",
         [](const VaultPayload& p, const Bytes&) {
             ASSERT_EQ(p.grant_log.size(), 1u);
             EXPECT_EQ(p.grant_log[0].op, GrantLogOp::Use);
             EXPECT_EQ(p.grant_log[0].status, "");
         }},
        {"event_op_index_7", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.grant_log[0].op, GrantLogOp::RuleCreate); }},
        {"rule_expires_minus_1",
         [](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p.always_approve[0].expires, -1);
             auto k = key("expires");
             k.push_back(0xff);
             EXPECT_NE(find(re, k), std::string::npos);
         }},
        {"entry_default_only",
         [](const VaultPayload& p, const Bytes& re) {
             const auto& v = p.vaults.at(0);
             EXPECT_FALSE(v.duress_visible);
             EXPECT_TRUE(v.wrapped_dek.empty() && v.sealed.empty());
             EXPECT_NE(find(re, Bytes{0x91, 0x83, 0xa2, 'i', 'd'}), std::string::npos);
         }},
        {"entry_wrapped_dek_bin",
         [](const VaultPayload& p, const Bytes& re) {
             EXPECT_EQ(p.vaults.at(0).wrapped_dek.size(), 72u);
             auto k = key("wrapped_dek");
             k.insert(k.end(), {0xdc, 0x00, 0x48});
             EXPECT_NE(find(re, k), std::string::npos);
         }},
        {"trailing_garbage", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.schema_version, 1); }},
        {"nesting_1023_in_unknown_key", [&](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p, def); }},
        {"ext_and_float_in_unknown_key", [&](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p, def); }},
        {"unknown_str_not_utf8_skipped", [](const VaultPayload& p, const Bytes&) { EXPECT_EQ(p.schema_version, 2); }},
    };
    // Slot sets that do not read are dropped as a whole; the vault they come from opens, and cannot grow.
    for (const char* name : {"missing_slots", "missing_bucket", "slots_as_int_array", "negative_bucket",
                             "an_integer", "a_map", "good_then_bad"}) {
        checks.emplace(std::string("bucket_slots_dropped_") + name, [](const VaultPayload& p, const Bytes& re) {
            EXPECT_TRUE(p.bucket_slots.empty());
            EXPECT_EQ(p.items.size(), 1u) << "the keys after the sets are read";
            EXPECT_EQ(find(re, key("bucket_slots")), std::string::npos);
        });
    }
    const auto files = files_in(DATA / "accept");
    EXPECT_EQ(files.size(), checks.size());
    for (const auto& f : files) {
        const std::string name = f.stem().string();
        SCOPED_TRACE(name);
        auto it = checks.find(name);
        ASSERT_NE(it, checks.end()) << "fixture without a check";
        auto p = decode(read_file(f));
        ASSERT_TRUE(p.has_value());
        const Bytes re = encoded(*p);
        it->second(*p, re);
        // Whatever was read, what we write is stable.
        EXPECT_EQ(reencode(re), re);
    }
}

TEST(PayloadCodec, RejectedInputsFailWithPayloadDecode) {
    const auto files = files_in(DATA / "reject");
    ASSERT_GE(files.size(), 100u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        auto p = decode(read_file(f));
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error(), PayloadError::PayloadDecode);
    }
}

TEST(PayloadCodec, EveryCutOfTheCanonicalBytesFails) {
    const auto canon = read_file(DATA / "canonical.msgpack");
    for (std::size_t n = 0; n < canon.size(); ++n) {
        ASSERT_FALSE(decode(std::span(canon).first(n)).has_value()) << n;
    }
}

TEST(PayloadCodec, WriterOmissionsAndShortestForms) {
    VaultPayload p;
    p.created_at = 200;
    p.modified_at = 65536;
    p.items.push_back(sample_item());
    auto out = encoded(p);
    EXPECT_EQ(out[0], 0x85);
    EXPECT_NE(find(out, Bytes{0xaa, 'c', 'r', 'e', 'a', 't', 'e', 'd', '_', 'a', 't', 0xcc, 0xc8}), std::string::npos);
    // An item with no expiry and version 1: seven entries, id as bin8 of 16.
    Bytes item_head = {0x91, 0x87, 0xa2, 'i', 'd', 0xc4, 0x10, 0xa0};
    EXPECT_NE(find(out, item_head), std::string::npos);
    EXPECT_EQ(find(out, key("version")), std::string::npos);

    p.items[0].expires_at = 1;
    p.items[0].version = 2;
    Field f;
    f.name = "n";
    f.value = FieldValue::secret(zorv_crypto::SecretString("s"));
    p.items[0].fields.push_back(f);
    f.branch = "b";
    f.used_at = -129;
    p.items[0].fields.push_back(f);
    out = encoded(p);
    EXPECT_NE(find(out, Bytes{0x91, 0x89}), std::string::npos);
    auto tail = key("expires_at");
    tail.push_back(0x01);
    auto v = key("version");
    tail.insert(tail.end(), v.begin(), v.end());
    tail.insert(tail.end(), {0x02, 0xa8}); // then "settings"
    EXPECT_NE(find(out, tail), std::string::npos);
    Bytes field0 = {0x92, 0x84, 0xa4, 'n', 'a', 'm', 'e', 0xa1, 'n', 0xa5, 'v', 'a', 'l', 'u', 'e',
                    0x81, 0xa6, 'S', 'e', 'c', 'r', 'e', 't', 0xa1, 's', 0xa4, 'u', 's', 'e', 'd', 0xc2,
                    0xa7, 'u', 's', 'e', 'd', '_', 'a', 't', 0xc0, 0x85};
    EXPECT_NE(find(out, field0), std::string::npos);
    Bytes field1_tail = {0xd1, 0xff, 0x7f, 0xa6, 'b', 'r', 'a', 'n', 'c', 'h', 0xa1, 'b'};
    EXPECT_NE(find(out, field1_tail), std::string::npos);

    // Settings: defaults omitted, non-defaults written after the three fixed keys.
    p.settings.phosphor = Phosphor::Mint;
    p.settings.typeface = Typeface::Fira;
    out = encoded(p);
    auto s = key("settings");
    s.push_back(0x84);
    EXPECT_NE(find(out, s), std::string::npos);
    EXPECT_EQ(find(out, key("phosphor")), std::string::npos);
    EXPECT_NE(find(out, key("fira")), std::string::npos);
}

// The sizes told for items not built yet are what the encoder then writes for them: each item added
// to a payload of fourteen others (fifteen keep the item list's one-byte header) grows it by exactly that.
TEST(PayloadCodec, EncodedItemSizeIsWhatTheEncoderWrites) {
    VaultPayload base;
    base.created_at = base.modified_at = 1'700'000'000;
    for (int i = 0; i < 14; ++i) base.items.push_back(sample_item());
    const std::size_t base_size = encoded(base).size();

    struct Case {
        ItemKind kind;
        std::string title;
        std::vector<std::tuple<std::string, FieldValueKind, std::size_t>> fields;
        std::vector<std::string> tags;
        std::int64_t times;
        std::int64_t expires_at;
        std::uint32_t version;
    };
    std::vector<std::tuple<std::string, FieldValueKind, std::size_t>> many;
    for (int i = 0; i < 17; ++i) many.emplace_back("f" + std::to_string(i), FieldValueKind::Text, i);
    const Case cases[] = {
        {ItemKind::Login, "Mail", {{"username", FieldValueKind::Text, 5}, {"password", FieldValueKind::Secret, 12}},
         {}, 1'700'000'000, 0, 1},
        {ItemKind::Note, "", {}, {}, 0, 0, 0},
        {ItemKind::Authenticator, std::string(31, 't'), {{"secret", FieldValueKind::Secret, 32}}, {"a", "b"}, 100, 0, 1},
        {ItemKind::CreditCard, std::string(32, 't'), {{std::string(40, 'n'), FieldValueKind::Secret, 255}},
         std::vector<std::string>(16, "tag"), 5'000'000'000, 1, 2},
        {ItemKind::Env, std::string(300, 't'), {{"notes", FieldValueKind::Text, 65'536}, {"key", FieldValueKind::Blob, 300}},
         {std::string(40, 'x')}, -5, 70'000, 65'536},
        {ItemKind::Wifi, "many", many, {}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        VaultPayload p = base;
        ItemWire item;
        item.kind = c.kind;
        item.title = c.title;
        item.tags = c.tags;
        item.created_at = item.modified_at = c.times;
        item.expires_at = c.expires_at;
        item.version = c.version;
        std::size_t fields_size = 0;
        for (const auto& [name, kind, length] : c.fields) {
            Field f;
            f.name = name;
            f.value = kind == FieldValueKind::Text     ? FieldValue::text(std::string(length, 'v'))
                      : kind == FieldValueKind::Secret ? FieldValue::secret(zorv_crypto::SecretString(std::string(length, 'v')))
                                                       : FieldValue::blob(zorv_crypto::SecretBytes(length, 7));
            item.fields.push_back(std::move(f));
            fields_size += encoded_field_size(name, kind, length);
        }
        p.items.push_back(std::move(item));
        const ItemShape shape{.kind = c.kind,
                              .title_size = c.title.size(),
                              .tags = c.tags,
                              .created_at = c.times,
                              .modified_at = c.times,
                              .expires_at = c.expires_at,
                              .version = c.version,
                              .field_count = c.fields.size(),
                              .fields_size = fields_size};
        EXPECT_EQ(encoded(p).size() - base_size, encoded_item_size(shape)) << c.title.size();
    }
}

TEST(PayloadCodec, OptionalListsAndTheirRecords) {
    VaultPayload p;
    VaultEntry def_entry{"0f0f", "default", false, {}, {}};
    p.vaults.push_back(def_entry);
    auto out = encoded(p);
    EXPECT_EQ(out[0], 0x86); // the five fixed keys and vaults
    auto k = key("vaults");
    k.insert(k.end(), {0x91, 0x83});
    EXPECT_NE(find(out, k), std::string::npos);

    VaultEntry full{"aa", "work", true, Bytes(72, 0x80), Bytes{0x00, 0x7f, 0xff}};
    p.vaults.push_back(full);
    GrantEvent e;
    e.ts = 0;
    e.op = GrantLogOp::Use;
    e.dest_host = "h";
    p.grant_log.push_back(e);
    GrantEvent all = e;
    all.ts = 4294967295LL;
    all.run_id = "r";
    all.reason = "superseded";
    all.alias = "a";
    all.status = "attached";
    p.grant_log.push_back(all);
    p.always_approve.push_back(AlwaysApproveRule{"s", "a", "i", "f", 900, 1, 2, 3});
    p.catalog_tags.push_back("x");
    out = encoded(p);
    EXPECT_EQ(out[0], 0x89);

    Bytes wrapped = key("wrapped_dek");
    wrapped.insert(wrapped.end(), {0xdc, 0x00, 0x48, 0xcc, 0x80, 0xcc, 0x80});
    EXPECT_NE(find(out, wrapped), std::string::npos);
    Bytes sealed = key("sealed");
    sealed.insert(sealed.end(), {0x93, 0x00, 0x7f, 0xcc, 0xff});
    EXPECT_NE(find(out, sealed), std::string::npos);

    // The first event: eight entries, ts as 0x00, dest_host right after expires_at.
    Bytes ev0 = {0x92, 0x88, 0xa2, 't', 's', 0x00, 0xa2, 'o', 'p', 0xa3, 'u', 's', 'e'};
    EXPECT_NE(find(out, ev0), std::string::npos);
    Bytes dh = key("expires_at");
    dh.push_back(0x00);
    auto d = key("dest_host");
    dh.insert(dh.end(), d.begin(), d.end());
    EXPECT_NE(find(out, dh), std::string::npos);
    // The second: twelve entries, ts as uint32, the optional texts in table order.
    Bytes ev1 = {0x8c, 0xa2, 't', 's', 0xce, 0xff, 0xff, 0xff, 0xff};
    EXPECT_NE(find(out, ev1), std::string::npos);
    std::size_t last = 0;
    for (auto name : {"run_id", "reason", "alias", "dest_host", "status"}) {
        auto pos = find(Bytes(out.begin() + static_cast<std::ptrdiff_t>(find(out, ev1)), out.end()), key(name));
        EXPECT_GT(pos, last) << name;
        last = pos;
    }
    Bytes rule = {0x88, 0xa7, 's', 'e', 'r', 'v', 'i', 'c', 'e'};
    EXPECT_NE(find(out, rule), std::string::npos);

    auto back = decode(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);
}

TEST(PayloadCodec, UnknownKindItemSurvivesByteForByte) {
    // Build the input by hand so nothing of ours wrote it: one item of kind "Rocket" in its
    // canonical form, with every field our writer would write.
    Bytes in = {0x85};
    auto add = [&](const Bytes& b) { in.insert(in.end(), b.begin(), b.end()); };
    add(key("schema_version"));
    in.push_back(0x01);
    add(key("created_at"));
    in.push_back(0x00);
    add(key("modified_at"));
    in.push_back(0x00);
    add(key("items"));
    in.insert(in.end(), {0x91, 0x89});
    add(key("id"));
    in.insert(in.end(), {0xc4, 0x10});
    for (int i = 0; i < 16; ++i) in.push_back(static_cast<std::uint8_t>(0xf0 + i));
    add(key("kind"));
    add(key("Rocket"));
    add(key("title"));
    add(key("Moon"));
    add(key("fields"));
    in.insert(in.end(), {0x91, 0x85});
    add(key("name"));
    add(key("fuel"));
    add(key("value"));
    in.push_back(0x81);
    add(key("Blob"));
    in.insert(in.end(), {0xc4, 0x02, 0x00, 0xff});
    add(key("used"));
    in.push_back(0xc3);
    add(key("used_at"));
    in.insert(in.end(), {0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0}); // INT64_MIN
    add(key("branch"));
    add(key("b"));
    add(key("tags"));
    in.insert(in.end(), {0x91, 0xa1, 'x'});
    add(key("created_at"));
    in.push_back(0x01);
    add(key("modified_at"));
    in.push_back(0x02);
    add(key("expires_at"));
    in.push_back(0x03);
    add(key("version"));
    in.push_back(0x04);
    add(key("settings"));
    in.push_back(0x83);
    add(key("auto_lock_timeout_secs"));
    in.insert(in.end(), {0xcd, 0x01, 0x2c});
    add(key("clipboard_clear_secs"));
    in.push_back(0x2d);
    add(key("biometric_enabled"));
    in.push_back(0xc2);

    auto p = decode(in);
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->items.size(), 1u);
    EXPECT_FALSE(p->items[0].kind.known().has_value());
    EXPECT_EQ(p->items[0].kind.wire_name(), "Rocket");
    EXPECT_EQ(p->items[0].fields[0].used_at, INT64_MIN);
    EXPECT_EQ(encoded(*p), in);
}

TEST(PayloadCodec, PythonMsgpackRepacksOurOutputIdentically) {
    // A payload that reaches every header size: texts of 0 to 70000 bytes, blobs across the bin
    // sizes, lists past 15 and 65535 elements, integers at every width and sign.
    std::mt19937_64 rng(42);
    VaultPayload p;
    p.schema_version = 65535;
    p.created_at = INT64_MIN;
    p.modified_at = INT64_MAX;
    const std::size_t text_sizes[] = {0, 1, 31, 32, 255, 256, 65535, 65536, 70000};
    const std::int64_t times[] = {0, 127, 128, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1, -32, -33,
                                  -128, -129, -32768, -32769, -2147483648LL, -2147483649LL};
    for (std::size_t i = 0; i < 40; ++i) {
        ItemWire it = sample_item();
        it.id[0] = static_cast<std::uint8_t>(i);
        it.kind = static_cast<ItemKind>(i % ITEM_KIND_COUNT);
        it.title = std::string(text_sizes[i % std::size(text_sizes)] % 300, 'a' + static_cast<char>(i % 26));
        it.created_at = times[i % std::size(times)];
        it.modified_at = times[(i + 5) % std::size(times)];
        it.expires_at = std::max<std::int64_t>(0, times[(i + 7) % std::size(times)]); // <= 0 reads back as 0
        it.version = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(rng()));
        for (std::size_t j = 0; j < i % 19; ++j) {
            Field f;
            f.name = "f" + std::to_string(j);
            const auto n = text_sizes[(i + j) % std::size(text_sizes)];
            switch ((i + j) % 3) {
            case 0: f.value = FieldValue::text(std::string(n, 'x')); break;
            case 1: f.value = FieldValue::secret(zorv_crypto::SecretString(std::string(n, 'y'))); break;
            default: f.value = FieldValue::blob(zorv_crypto::SecretBytes(n, static_cast<std::uint8_t>(j)));
            }
            f.used = (j % 2) == 0;
            if (j % 3 == 0) f.used_at = times[j % std::size(times)];
            if (j % 4 == 0) f.branch = "prod";
            it.fields.push_back(std::move(f));
        }
        for (std::size_t j = 0; j < i % 17; ++j) it.tags.push_back("tag" + std::to_string(j));
        p.items.push_back(std::move(it));
    }
    p.settings = Settings{4294967295u, 0, true, Phosphor::Peppermint, Typeface::Plex, TextSize::ExtraLarge};
    for (std::size_t i = 0; i < 70000; ++i) p.catalog_tags.push_back(i % 1000 == 0 ? "ü" : "");
    for (std::size_t i = 0; i < 20; ++i) {
        GrantEvent e;
        e.ts = times[i % std::size(times)];
        e.op = static_cast<GrantLogOp>(i % GRANT_LOG_OP_COUNT);
        e.item_id = "id";
        e.expires_at = times[(i + 3) % std::size(times)];
        if (i % 2) e.reason = "r";
        if (i % 3) e.status = std::string(40, 's');
        p.grant_log.push_back(e);
    }
    p.always_approve.push_back(AlwaysApproveRule{"s", "a", "i", "f", 65536, INT64_MIN, INT64_MAX, UINT64_MAX});
    Bytes big(70000);
    for (auto& b : big) b = static_cast<std::uint8_t>(rng());
    p.vaults.push_back(VaultEntry{"v", "n", true, Bytes(big.begin(), big.begin() + 72), big});

    const Bytes ours = encoded(p);
    auto back = decode(ours);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);

    const auto dir = fs::temp_directory_path() / ("zorv-payload-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_file(dir / "in.msgpack", ours);
    const std::string cmd = std::string(ZORV_PYTHON) + " " + ZORV_TEST_SCRIPTS_DIR + "/payload_repack.py " +
                            (dir / "in.msgpack").string() + " " + (dir / "out.msgpack").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto theirs = read_file(dir / "out.msgpack");
    fs::remove_all(dir);
    EXPECT_EQ(theirs.size(), ours.size());
    EXPECT_TRUE(theirs == ours) << "python3-msgpack packs the decoded payload differently";
}

TEST(PayloadCodec, LyingLengthHeadersFailWithoutHugeReservations) {
    // Headers that promise billions of elements or bytes with a handful of bytes behind them.
    const std::vector<Bytes> cases = {
        {0x81, 0xa5, 'i', 't', 'e', 'm', 's', 0xdd, 0xff, 0xff, 0xff, 0xff, 0x80},
        {0x81, 0xa5, 'i', 't', 'e', 'm', 's', 0x91, 0x84, 0xa6, 'f', 'i', 'e', 'l', 'd', 's', 0xdd, 0xff, 0xff, 0xff, 0xf0},
        {0x81, 0xa6, 'v', 'a', 'u', 'l', 't', 's', 0x91, 0x82, 0xa2, 'i', 'd', 0xa0, 0xa6, 's', 'e', 'a', 'l', 'e', 'd',
         0xdd, 0x7f, 0xff, 0xff, 0xff, 0x01},
        {0x81, 0xac, 'c', 'a', 't', 'a', 'l', 'o', 'g', '_', 't', 'a', 'g', 's', 0xdc, 0xff, 0xff},
        {0xdf, 0xff, 0xff, 0xff, 0xff, 0x00},
    };
    for (const auto& c : cases) {
        auto p = decode(c);
        ASSERT_FALSE(p.has_value());
    }
}

TEST(PayloadRecords, KindNamesAreTwoSeparateSets) {
    EXPECT_EQ(item_kind_wire_name(ItemKind::EmailSmtp), "EmailSmtp");
    EXPECT_EQ(item_kind_key(ItemKind::EmailSmtp), "email_smtp");
    EXPECT_EQ(item_kind_from_wire_name("TwoFactorCodes"), ItemKind::TwoFactorCodes);
    EXPECT_EQ(item_kind_from_key("two_factor_codes"), ItemKind::TwoFactorCodes);
    EXPECT_FALSE(item_kind_from_wire_name("two_factor_codes").has_value());
    EXPECT_FALSE(item_kind_from_key("TwoFactorCodes").has_value());
    EXPECT_FALSE(item_kind_from_wire_name("login").has_value());
    for (std::size_t i = 0; i < ITEM_KIND_COUNT; ++i) {
        const auto k = static_cast<ItemKind>(i);
        EXPECT_EQ(item_kind_from_wire_name(item_kind_wire_name(k)), k);
        EXPECT_EQ(item_kind_from_key(item_kind_key(k)), k);
    }
    EXPECT_EQ(name(Phosphor::WorkersOrange), "workers_orange");
    EXPECT_EQ(text_size_from_name("extra_large"), TextSize::ExtraLarge);
    EXPECT_EQ(grant_log_op_from_name("rule_create"), GrantLogOp::RuleCreate);
    EXPECT_FALSE(grant_log_op_from_name("Mint").has_value());
}

// An append made from the bytes of the payload before it, copying what does not change, is exactly
// what the encoder writes for the payload after it; so is a second append made from the first's
// bytes and layout, which says where each part of the new bytes lies.
TEST(PayloadCodec, AnAppendedEncodingIsWhatTheEncoderWritesForThePayloadAfterIt) {
    const auto event = [](std::int64_t ts, std::string_view host) {
        GrantEvent e;
        e.ts = ts;
        e.op = GrantLogOp::Use;
        e.item_id = std::string(32, 'a');
        e.title = "GitHub";
        e.field = "token";
        e.handle = std::string(32, 'b');
        e.dest_host = std::string(host);
        return e;
    };
    const auto events = [&](std::size_t n, std::int64_t from) {
        std::vector<GrantEvent> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(event(from + static_cast<std::int64_t>(i), i % 2 ? "" : "h"));
        return out;
    };
    // A payload with every optional list around the log, or none of them.
    const auto payload = [&](bool lists, std::size_t log, std::int64_t modified_at) {
        VaultPayload p = empty_payload(1'700'000'000);
        p.modified_at = modified_at;
        p.items = {sample_item()};
        if (lists) {
            p.catalog_tags = {"work"};
            p.always_approve.resize(1);
            p.always_approve[0].service = "github";
            p.vaults.resize(1);
            p.vaults[0].id = std::string(32, 'd');
            p.vaults[0].name = "default";
            p.bucket_slots = {BucketSlots{.bucket = 1 << 20, .slots = std::vector<std::uint8_t>(448, 7)}};
        }
        // Decoded from a file, a log may be longer than the writer ever leaves it.
        for (const auto& e : events(log, -static_cast<std::int64_t>(log)))
            p.grant_log.push_back(e);
        return p;
    };
    struct Case {
        const char* name;
        bool lists;
        std::size_t log;
        std::size_t appended;
        std::int64_t modified_at; // before; the append stamps 1'800'000'000
    };
    const Case cases[] = {
        {"the first event of an empty log", false, 0, 1, 1'700'000'000},
        {"the first events, with every list around the log", true, 0, 3, 1'700'000'000},
        {"no event: the stamp alone", true, 5, 0, 0},
        {"the log grows past a one-byte array header", true, 14, 3, -1},
        {"the log at its cap drops its oldest", true, GRANT_LOG_CAP, 7, 1'700'000'000},
        {"a log longer than the cap is cut back to it", false, GRANT_LOG_CAP + 20, 2, 1'700'000'000},
        {"more new events than the cap keeps", true, 3, GRANT_LOG_CAP + 5, 1'700'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VaultPayload p = payload(c.lists, c.log, c.modified_at);
        GrantLogLayout layout;
        auto bytes = encode(p, layout);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(plain(*bytes), encoded(p)) << "the layout changes nothing the encoder writes";
        for (int round = 0; round < 2; ++round) {
            const auto added = events(c.appended, 1000 * (round + 1));
            auto next = encode_appended(*bytes, layout, added, 1'800'000'000 + round);
            ASSERT_TRUE(next.has_value());
            append_grant_events(p, added);
            p.modified_at = 1'800'000'000 + round;
            GrantLogLayout want;
            EXPECT_EQ(plain(*next), plain(encode(p, want).value()));
            EXPECT_EQ(layout.entries, want.entries);
            EXPECT_EQ(layout.modified_at, want.modified_at);
            EXPECT_EQ(layout.after_modified, want.after_modified);
            EXPECT_EQ(layout.log, want.log);
            EXPECT_EQ(layout.events, want.events);
            EXPECT_EQ(layout.after_log, want.after_log);
            bytes = std::move(next);
        }
    }
}

TEST(PayloadCodec, AnAppendRefusesALayoutThatDoesNotFitTheBytes) {
    VaultPayload p = empty_payload(1'700'000'000);
    p.grant_log.resize(3);
    GrantLogLayout layout;
    const auto bytes = encode(p, layout).value();
    const std::vector<GrantEvent> one(1);
    GrantLogLayout past_the_end = layout;
    past_the_end.after_log = bytes.size() + 1;
    GrantLogLayout events_outside_the_log = layout;
    events_outside_the_log.events.front() = layout.log;
    GrantLogLayout no_events_but_a_log = layout;
    no_events_but_a_log.events.clear();
    for (GrantLogLayout bad : {past_the_end, events_outside_the_log, no_events_but_a_log}) {
        const GrantLogLayout before = bad;
        EXPECT_FALSE(encode_appended(bytes, bad, one, 1).has_value());
        EXPECT_EQ(bad.events, before.events) << "a refused append leaves the layout as it was";
        EXPECT_EQ(bad.after_log, before.after_log);
    }
}

TEST(PayloadRecords, ManyEventsAppendedAtOnceAreWhatAppendingEachGives) {
    for (const std::size_t log : {std::size_t{0}, std::size_t{10}, GRANT_LOG_CAP, GRANT_LOG_CAP + 3}) {
        for (const std::size_t added : {std::size_t{0}, std::size_t{1}, std::size_t{5}, GRANT_LOG_CAP + 2}) {
            SCOPED_TRACE(std::to_string(log) + " + " + std::to_string(added));
            VaultPayload one_by_one, at_once;
            for (std::size_t i = 0; i < log; ++i) {
                GrantEvent e;
                e.ts = -static_cast<std::int64_t>(i);
                one_by_one.grant_log.push_back(e);
            }
            at_once = one_by_one;
            std::vector<GrantEvent> events(added);
            for (std::size_t i = 0; i < added; ++i)
                events[i].ts = static_cast<std::int64_t>(i + 1);
            for (const auto& e : events)
                append_grant_event(one_by_one, e);
            append_grant_events(at_once, events);
            EXPECT_EQ(at_once.grant_log, one_by_one.grant_log);
        }
    }
}

TEST(PayloadRecords, GrantLogKeepsTheNewestThousand) {
    VaultPayload p;
    for (int i = 0; i < 1001; ++i) {
        GrantEvent e;
        e.ts = i;
        append_grant_event(p, std::move(e));
    }
    ASSERT_EQ(p.grant_log.size(), GRANT_LOG_CAP);
    EXPECT_EQ(p.grant_log.front().ts, 1);
    EXPECT_EQ(p.grant_log.back().ts, 1000);
}

TEST(PayloadRecords, ReplacingASecretWipesItsOldStorage) {
    // A short secret must never be left in the bytes of the value itself (the string object inside
    // it) once a longer one replaces it. The old text's heap block is released, so only the live
    // object is inspected here.
    for (bool by_move : {false, true}) {
        SCOPED_TRACE(by_move ? "move" : "copy");
        FieldValue v = FieldValue::secret(zorv_crypto::SecretString("inline-secret15"));
        const std::string_view object(reinterpret_cast<const char*>(&v), sizeof v);
        FieldValue longer = FieldValue::secret(zorv_crypto::SecretString(std::string(64, 'n')));
        if (by_move) {
            v = std::move(longer);
        } else {
            v = longer;
        }
        ASSERT_EQ(v.as_secret()->view(), std::string(64, 'n'));
        EXPECT_EQ(object.find("secret"), std::string_view::npos);
        EXPECT_EQ(object.find("15"), std::string_view::npos);
    }

    // wipe() clears in place, over the whole capacity.
    FieldValue w = FieldValue::secret(zorv_crypto::SecretString(std::string(40, 'W')));
    w.wipe();
    const auto* s = w.as_secret();
    for (std::size_t i = 0; i < s->capacity(); ++i) ASSERT_EQ(s->data()[i], '\0') << i;
    zorv_crypto::SecretBytes raw(100, 0xAB);
    raw.resize(10);
    FieldValue b = FieldValue::blob(std::move(raw));
    b.wipe();
    const auto* bb = b.as_blob();
    for (std::size_t i = 0; i < bb->capacity(); ++i) ASSERT_EQ(bb->data()[i], 0) << i;
}
