// KeePass databases written by keepassxc-cli and pykeepass, read back through the parse entry and
// compared with what `keepassxc-cli show -s` says; the same files damaged, each failure by its reason.

#include <gtest/gtest.h>

#include <argon2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <tuple>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <string>
#include <vector>

#include "import/kdf_child.hpp"
#include "import/keepass.hpp"
#include "import/keepass_entries.hpp"
#include "import/stream.hpp"
#include "fakes/tool_fakes.hpp"
#include "import/parse.hpp"
#include "support/generated_fixtures.hpp"
#include "support/record_text.hpp"
#include "test_process.hpp"
#include "zorv/core/le.hpp"

namespace {

namespace kp = zorv_app::import::keepass;
using kp::KdbxError;
using zorv_app::import::ImportFormat;
using zorv_app::import::ImportRecord;
using zorv_app::import::KeyFile;
using zorv_app::import::KeyFileBytes;
using zorv_app::test_support::field_text;
using Bytes = std::vector<std::uint8_t>;
using Kind = ImportRecord::ItemKind;

Bytes load(const std::filesystem::path& p) {
    const auto s = zorv_core::test::read_file(p.string());
    return Bytes(s.begin(), s.end());
}

class RealDatabases : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = zorv_app::test_support::generated_fixtures("kdbx_fixtures.py"); }
    void SetUp() override { ASSERT_FALSE(dir_.empty()) << "kdbx_fixtures.py failed"; }

    struct Db {
        Bytes file;
        std::string password;
        Bytes key;
        nlohmann::json entries;
        std::optional<KeyFile> key_file() const {
            if (key.empty()) return std::nullopt;
            return KeyFile(KeyFileBytes{key});
        }
    };
    static Db db(const std::string& name) {
        Db d;
        d.file = load(dir_ / (name + ".kdbx"));
        const auto meta = nlohmann::json::parse(zorv_core::test::read_file((dir_ / (name + ".json")).string()));
        d.password = meta["password"];
        if (meta["key_file"].is_string()) d.key = load(dir_ / meta["key_file"].get<std::string>());
        d.entries = meta["entries"];
        return d;
    }
    // The transformed key of a database, derived once, for the layers after the derivation.
    static zorv_crypto::SecretBytes transformed(const Db& d) {
        auto header = kp::read_header(d.file);
        auto composite = kp::composite_key(d.password, d.key_file());
        auto key = kp::derive_key(*header, *composite);
        EXPECT_TRUE(key.has_value());
        return *key;
    }
    static inline std::filesystem::path dir_;
};

// What an entry becomes: a note for a title alone (with or without notes), "Imported login" or the
// URL for an untitled login, a row for an entry with nothing usable; its group path (below the root)
// as a tag, its custom strings as fields (protected ones concealed), its one-time password as an
// authenticator beside it, and its attachment counted as left out.
void expect_records_match(const std::string& name, const nlohmann::json& entries,
                          const zorv_app::import::ParseOutcome& out) {
    std::multimap<std::string, const ImportRecord*> by_title;
    for (const auto& r : out.records) by_title.emplace(r.title(), &r);
    std::size_t logins_and_notes = 0;
    std::size_t empty_rows = 0;
    std::size_t authenticators = 0;
    for (const auto& e : entries) {
        const std::string title = e["title"], user = e["username"], password = e["password"], url = e["url"],
                          notes = e["notes"];
        SCOPED_TRACE(name + ": entry titled '" + title + "'");
        if (title.empty() && user.empty() && password.empty() && url.empty()) {
            ++empty_rows;
            continue;
        }
        ++logins_and_notes;
        const std::string shown = !title.empty() ? title : !url.empty() ? url : "Imported login";
        ASSERT_EQ(by_title.count(shown), 1u) << shown;
        const ImportRecord& r = *by_title.find(shown)->second;
        if (!title.empty() && user.empty() && password.empty() && url.empty()) {
            EXPECT_EQ(r.kind(), Kind::Note);
            EXPECT_EQ(field_text(r, "body"), notes);
            continue;
        }
        EXPECT_EQ(r.kind(), Kind::Login);
        EXPECT_EQ(field_text(r, "username"), user);
        EXPECT_EQ(field_text(r, "password"), password);
        EXPECT_EQ(field_text(r, "url"), url);
        const bool blank_notes = notes.find_first_not_of(" \t\n") == std::string::npos;
        EXPECT_EQ(field_text(r, "notes"), blank_notes ? "<absent>" : notes);
        std::vector<std::string> want_tags = e["tags"];
        if (!e["group"].get<std::string>().empty()) want_tags.push_back(e["group"]);
        auto tags = r.tags();
        std::sort(want_tags.begin(), want_tags.end());
        std::sort(tags.begin(), tags.end());
        EXPECT_EQ(tags, want_tags);
        const auto& custom = e["custom"];
        if (custom.empty()) continue;
        EXPECT_EQ(field_text(r, "Recovery code"), custom["Recovery code"].get<std::string>());
        EXPECT_EQ(field_text(r, "PIN"), custom["PIN"].get<std::string>());
        EXPECT_TRUE(r.field("PIN")->value.is_secret());
        EXPECT_FALSE(r.field("Recovery code")->value.is_secret());
        EXPECT_EQ(field_text(r, "otp"), "<absent>");
        const std::string auth_title = title + " \xE2\x80\x94 authenticator";
        ASSERT_EQ(by_title.count(auth_title), 1u);
        const ImportRecord& auth = *by_title.find(auth_title)->second;
        ++authenticators;
        EXPECT_EQ(auth.kind(), Kind::Authenticator);
        EXPECT_NE(custom["otp"].get<std::string>().find("JBSWY3DPEHPK3PXP"), std::string::npos);
        EXPECT_EQ(field_text(auth, "secret"), "JBSWY3DPEHPK3PXP");
        EXPECT_EQ(field_text(auth, "account_name"), "gina");
        EXPECT_EQ(field_text(auth, "digits"), "8");
        EXPECT_EQ(field_text(auth, "period"), "60");
    }
    EXPECT_EQ(authenticators, 1u) << name;
    EXPECT_EQ(out.records.size(), logins_and_notes + authenticators) << name;
    // The one attachment is counted, at the row of its entry, and so is the one earlier version of
    // the entry with history.
    ASSERT_EQ(out.left_out.size(), 2u) << name;
    for (const char* what : {"attachment", "earlier version"}) {
        const auto l = std::ranges::find(out.left_out, std::string(what), &zorv_app::import::LeftOut::what);
        ASSERT_NE(l, out.left_out.end()) << name << " " << what;
        EXPECT_EQ(l->count, 1u) << name << " " << what;
        EXPECT_EQ(l->rows.size(), 1u) << name << " " << what;
    }
    ASSERT_EQ(out.errors.size(), empty_rows) << name;
    for (const auto& row : out.errors) EXPECT_EQ(row.detail, "empty entry");
    for (const auto& r : out.records) {
        for (const auto& f : r.fields()) {
            const auto v = field_text(r, f.name);
            EXPECT_EQ(v.find("<Value"), std::string::npos) << name << " " << r.title() << " " << f.name;
            EXPECT_EQ(v.find("Protected="), std::string::npos) << name << " " << r.title() << " " << f.name;
        }
    }
}

TEST_F(RealDatabases, EveryValueEqualsWhatKeepassxcShows) {
    for (const char* name :
         {"kdbx3-1m", "kdbx3-t100", "kdbx4-argon2d", "kdbx4-argon2id-chacha20", "kdbx4-aeskdf", "key-generated",
          "key-raw32", "key-hex64", "key-xml1", "key-keyx2", "key-only", "kdbx4-resaved"}) {
        const auto d = db(name);
        const auto password = std::optional<zorv_crypto::SecretString>(zorv_crypto::SecretString(d.password));
        auto out = zorv_app::import::parse_bytes(ImportFormat::Keepass, d.file, password, d.key_file());
        ASSERT_TRUE(out.has_value()) << name;
        expect_records_match(name, d.entries, *out);
        // History and the recycle bin stay behind: one record per live entry, no deleted one (a merge
        // by keepassxc-cli brings the bin over as a plain group: there the entry is live).
        for (const auto& r : out->records) {
            if (std::string(name).rfind("kdbx4", 0) == 0) {
                EXPECT_NE(r.title(), "Trashed") << name;
            }
            if (r.title() == "With history") {
                EXPECT_EQ(field_text(r, "password"), "new password") << name;
            }
        }
    }
}

// Entries that expire, keep earlier versions, name windows for auto-type or carry one-time passwords
// the vault cannot make codes from, checked against what pykeepass reads back: KDBX 4 written by
// pykeepass (times as Base64 counts), KDBX 3.1 written by keepassxc-cli (times as text). The expiry
// becomes the item's; earlier versions and windows are counted at their entry; one-time-password
// strings that make no authenticator stay on the login, the seed concealed, and the row says where.
TEST_F(RealDatabases, ExpiryIsKeptHistoryAndAutoTypeAreCountedUnusableOneTimePasswordsStay) {
    for (const char* name : {"kdbx4-kept", "kdbx3-kept"}) {
        SCOPED_TRACE(name);
        const auto d = db(name);
        const auto meta =
            nlohmann::json::parse(zorv_core::test::read_file((dir_ / (std::string(name) + ".json")).string()));
        const std::string time_text = meta["time_text"];
        EXPECT_EQ(time_text.find('-') != std::string::npos, meta["kdbx3"].get<bool>()) << time_text;
        const auto password = std::optional<zorv_crypto::SecretString>(zorv_crypto::SecretString(d.password));
        auto out = zorv_app::import::parse_bytes(ImportFormat::Keepass, d.file, password, std::nullopt);
        ASSERT_TRUE(out.has_value());

        std::map<std::string, ImportRecord*> by_title;
        for (auto& r : out->records) by_title.emplace(r.title(), &r);
        std::vector<zorv_app::import::LeftOut> want_left_out;
        const auto count = [&](const char* what, std::uint32_t row, std::uint64_t n) {
            if (n > 0) want_left_out.push_back({what, n, {row}});
        };
        std::vector<std::string> want_errors;
        std::uint32_t row = 0;
        for (const auto& e : d.entries) {
            ++row;
            const std::string title = e["title"];
            SCOPED_TRACE(title);
            ASSERT_EQ(by_title.count(title), 1u);
            const ImportRecord& r = *by_title.at(title);
            EXPECT_EQ(r.kind(), Kind::Login);
            EXPECT_EQ(field_text(r, "password"), e["password"].get<std::string>());
            EXPECT_EQ(r.expires_at(), e["expires_at"].is_null() ? 0 : e["expires_at"].get<std::int64_t>());
            count("auto-type association", row, e["windows"].get<std::uint64_t>());
            count("earlier version", row, e["versions"].get<std::uint64_t>());
            const auto& custom = e["custom"];
            const auto auth = by_title.find(title + " \xE2\x80\x94 authenticator");
            if (title == "Good seed") {
                ASSERT_NE(auth, by_title.end());
                EXPECT_EQ(field_text(*auth->second, "secret"), custom["TOTP Seed"].get<std::string>());
                EXPECT_EQ(field_text(*auth->second, "digits"), "8");
                EXPECT_EQ(field_text(*auth->second, "period"), "60");
                EXPECT_EQ(field_text(r, "TOTP Seed"), "<absent>");
                continue;
            }
            EXPECT_EQ(auth, by_title.end());
            if (custom.contains("TOTP Seed")) {
                EXPECT_EQ(field_text(r, "TOTP Seed"), custom["TOTP Seed"].get<std::string>());
                EXPECT_TRUE(r.field("TOTP Seed")->value.is_secret());
                EXPECT_EQ(field_text(r, "TOTP Settings"), custom["TOTP Settings"].get<std::string>());
                want_errors.push_back(std::to_string(row) +
                                      R"( one-time password cannot be used; kept as the fields "TOTP Seed" and "TOTP Settings")");
            } else if (e["otp"].is_string()) {
                EXPECT_EQ(field_text(r, "otp"), e["otp"].get<std::string>());
                EXPECT_TRUE(r.field("otp")->value.is_secret());
                want_errors.push_back(std::to_string(row) +
                                      R"( one-time password cannot be used; kept as the field "otp")");
            }
        }
        EXPECT_EQ(out->left_out, want_left_out);
        std::vector<std::string> errors;
        for (const auto& e : out->errors) errors.push_back(std::to_string(e.index) + " " + e.detail);
        EXPECT_EQ(errors, want_errors);
        EXPECT_EQ(want_errors.size(), 3u) << "Steam, the 45-second period and the URI";

        // The expiry reaches the stored item.
        const zorv_app::test::FakeOtpParamsReader otp;
        zorv_core::payload::ItemId id{};
        auto item = std::move(*by_title.at("Expired")).into_item(id, 1'780'000'000, otp);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->expires_at, 1'577'934'245) << "2020-01-02 03:04:05 UTC";
    }
}

// Booleans spelled in ways KeePassXC reads alike (Expires and RecycleBinEnabled as "true" and "TRUE",
// Protected as "true", "TRUE" and "1"), read as keepassxc-cli reads the same database back: those
// entries expire, those values are decrypted and concealed, and the recycle bin's entry stays behind.
TEST_F(RealDatabases, BooleansAreReadAsKeepassxcReadsThem) {
    const auto d = db("kdbx4-booleans");
    const auto password = std::optional<zorv_crypto::SecretString>(zorv_crypto::SecretString(d.password));
    auto out = zorv_app::import::parse_bytes(ImportFormat::Keepass, d.file, password, std::nullopt);
    ASSERT_TRUE(out.has_value());
    std::map<std::string, const ImportRecord*> by_title;
    for (const auto& r : out->records) by_title.emplace(r.title(), &r);
    EXPECT_EQ(by_title.size(), d.entries.size());
    std::size_t expiring = 0, concealed = 0;
    for (const auto& e : d.entries) {
        const std::string title = e["title"];
        SCOPED_TRACE(title);
        ASSERT_EQ(by_title.count(title), 1u);
        const ImportRecord& r = *by_title.at(title);
        EXPECT_EQ(field_text(r, "password"), e["password"].get<std::string>());
        EXPECT_EQ(r.expires_at(), e["expires_at"].is_null() ? 0 : e["expires_at"].get<std::int64_t>());
        if (!e["expires_at"].is_null()) ++expiring;
        for (const auto& [key, want] : e["custom"].items()) {
            const auto field = r.field(key);
            ASSERT_TRUE(field.has_value()) << key;
            EXPECT_EQ(field_text(r, key), want["value"].get<std::string>()) << key;
            EXPECT_EQ(field->value.is_secret(), want["protected"].get<bool>()) << key;
            if (want["protected"].get<bool>()) ++concealed;
        }
    }
    EXPECT_EQ(expiring, 3u) << "True, true and TRUE";
    EXPECT_EQ(concealed, 3u) << "true, TRUE and 1";
}

TEST_F(RealDatabases, ResavedDatabaseKeepsBigProtectedValueAndTheValuesAfterIt) {
    const auto d = db("kdbx4-resaved");
    auto text = kp::open(d.file, d.password, d.key_file());
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("<Value/>"), std::string::npos) << "keepassxc-cli writes empty values self-closed";
    EXPECT_NE(text->find("<History>"), std::string::npos);
    auto out = *kp::read_entries(*text);
    const auto big = std::find_if(out.records.begin(), out.records.end(),
                                  [](const ImportRecord& r) { return r.title() == "Big secret"; });
    ASSERT_NE(big, out.records.end());
    EXPECT_EQ(field_text(*big, "password").size(), 1'280'000u);
}

TEST_F(RealDatabases, WrongKeysFailAtTheKeyCheck) {
    for (const char* name : {"kdbx3-t100", "kdbx4-argon2id-chacha20", "key-raw32", "key-only"}) {
        const auto d = db(name);
        EXPECT_EQ(kp::open(d.file, d.password + "x", d.key_file()).error(), KdbxError::Key) << name;
        const Bytes other_key(32, 0x5A);
        EXPECT_EQ(kp::open(d.file, d.password, KeyFile(KeyFileBytes{other_key})).error(), KdbxError::Key) << name;
        const auto none = std::optional<zorv_crypto::SecretString>();
        EXPECT_EQ(zorv_app::import::parse_bytes(ImportFormat::Keepass, d.file, none, d.key_file()).error(),
                  zorv_app::error::IpcError::ImportFailed)
            << name;
    }
    // The key file alone needs an empty password: then the file's key alone is tried as well.
    const auto only = db("key-only");
    EXPECT_TRUE(kp::open(only.file, "", only.key_file()).has_value());
}

// Block layout of a 4.x file: MAC (32), length (4), data; the first block starts 64 bytes after the header.
std::vector<std::size_t> block_offsets(const Bytes& file, std::size_t header_end) {
    std::vector<std::size_t> at;
    for (std::size_t p = header_end + 64; p + 36 <= file.size();) {
        at.push_back(p);
        const std::size_t len = zorv_core::le::read_u32(file, p + 32);
        if (len == 0) break;
        p += 36 + len;
    }
    return at;
}

TEST_F(RealDatabases, DamagedFilesFailWithTheirReason) {
    const auto d = db("kdbx4-resaved");
    const auto header = kp::read_header(d.file);
    ASSERT_TRUE(header.has_value());
    const auto key = transformed(d);
    const auto open = [&](const Bytes& f) { return kp::open_with_transformed_key(f, *kp::read_header(f), key); };
    ASSERT_TRUE(open(d.file).has_value());
    const auto blocks = block_offsets(d.file, header->header_end);
    ASSERT_EQ(blocks.size(), 3u) << "two data blocks and the end block";

    struct Case {
        const char* what;
        Bytes file;
        KdbxError reason;
    };
    std::vector<Case> cases;
    auto flip = [&](std::size_t at) {
        Bytes f = d.file;
        f[at] ^= 0x01;
        return f;
    };
    cases.push_back({"header byte", flip(header->header_end - 20), KdbxError::HeaderHash});
    cases.push_back({"header MAC byte", flip(header->header_end + 40), KdbxError::Key});
    cases.push_back({"data byte of the first block", flip(blocks[0] + 36 + 100), KdbxError::BlockMac});
    cases.push_back({"length of the second block", flip(blocks[1] + 32), KdbxError::BlockMac});
    cases.push_back({"length past the end", flip(blocks[1] + 35), KdbxError::Truncated});
    cases.push_back({"MAC of the end block", flip(blocks[2] + 3), KdbxError::BlockMac});
    Bytes dropped(d.file.begin(), d.file.begin() + static_cast<long>(blocks[1]));
    dropped.insert(dropped.end(), d.file.begin() + static_cast<long>(blocks[2]), d.file.end());
    cases.push_back({"second block dropped", dropped, KdbxError::BlockMac});
    Bytes early_end(d.file.begin(), d.file.begin() + static_cast<long>(blocks[0]));
    early_end.insert(early_end.end(), d.file.begin() + static_cast<long>(blocks[2]), d.file.end());
    cases.push_back({"end block moved first", early_end, KdbxError::BlockMac});
    Bytes no_end(d.file.begin(), d.file.begin() + static_cast<long>(blocks[2]));
    cases.push_back({"end block missing", no_end, KdbxError::Truncated});
    for (std::size_t i = 1; i <= 10; ++i) {
        const std::size_t keep = header->header_end + (d.file.size() - header->header_end) * i / 11;
        cases.push_back({"truncated", Bytes(d.file.begin(), d.file.begin() + static_cast<long>(keep)),
                         KdbxError::Truncated});
    }
    for (const auto& c : cases) {
        auto got = open(c.file);
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_EQ(got.error(), c.reason) << c.what;
    }
    EXPECT_EQ(kp::read_header(Bytes(d.file.begin(), d.file.begin() + 40)).error(), KdbxError::Truncated);
    EXPECT_EQ(kp::read_header(Bytes(d.file.begin(), d.file.begin() + 12)).error(), KdbxError::Truncated);
    EXPECT_EQ(kp::read_header(Bytes(11, 0)).error(), KdbxError::NotKdbx);

    // 3.x: a changed byte inside the payload breaks its block's hash.
    const auto v3 = db("kdbx3-t100");
    const auto v3_key = transformed(v3);
    const auto v3_header = *kp::read_header(v3.file);
    Bytes v3_flipped = v3.file;
    v3_flipped[v3_header.header_end + 200] ^= 0x01;
    EXPECT_EQ(kp::open_with_transformed_key(v3_flipped, v3_header, v3_key).error(), KdbxError::BlockHash);
    Bytes v3_cut(v3.file.begin(), v3.file.end() - 5);
    EXPECT_EQ(kp::open_with_transformed_key(v3_cut, v3_header, v3_key).error(), KdbxError::Padding);
}

TEST(KeepassKeyFiles, Forms) {
    Bytes raw(32);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::string hex;
    for (auto b : raw) {
        const char* d = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    const auto of = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const std::string b64 = "AQgPFh0kKzI5QEdOVVxjanF4f4aNlJuiqbC3vsXM09o=";
    struct Case {
        const char* what;
        Bytes file;
        std::optional<Bytes> key; // none: unreadable
    };
    Bytes hashed33(33, 'k');
    Bytes digest33(32);
    crypto_hash_sha256(digest33.data(), hashed33.data(), hashed33.size());
    std::string bad_hex = hex;
    bad_hex[10] = 'g';
    const std::vector<Case> cases = {
        {"32 raw bytes", raw, raw},
        {"64 hex digits and a line feed", of(hex + "\n"), raw},
        {"64 characters, one not hexadecimal", of(bad_hex), std::nullopt},
        {"33 bytes are hashed", hashed33, digest33},
        {"XML Data in Base64", of("<KeyFile><Key><Data>" + b64 + "</Data></Key></KeyFile>"), raw},
        {"XML Data not Base64", of("<KeyFile><Key><Data>*not base64*</Data></Key></KeyFile>"), std::nullopt},
        {"keyx 2.0 whose hash is not the key's", of("<KeyFile><Key><Data Hash=\"" + std::string("XXXXXXXX") + "\">" + hex.substr(0, 32) +
                                      "\n " + hex.substr(32) + "</Data></Key></KeyFile>"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = kp::key_file_key(std::span<const std::uint8_t>(c.file));
        if (!c.key) {
            ASSERT_FALSE(got.has_value()) << c.what;
            EXPECT_EQ(got.error(), KdbxError::KeyFile) << c.what;
        } else {
            ASSERT_TRUE(got.has_value()) << c.what;
            EXPECT_TRUE(Bytes(got->begin(), got->end()) == *c.key) << c.what;
        }
    }
    // The right hash: the first 4 bytes of the key's SHA-256.
    Bytes digest(32);
    crypto_hash_sha256(digest.data(), raw.data(), raw.size());
    char h[9];
    std::snprintf(h, sizeof h, "%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
    const auto keyx = of("<KeyFile><Key><Data Hash=\"" + std::string(h) + "\">" + hex + "</Data></Key></KeyFile>");
    auto got = kp::key_file_key(std::span<const std::uint8_t>(keyx));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(Bytes(got->begin(), got->end()) == raw);
}

// A KDF parameter dictionary as the reader keeps it: names to little-endian values.
kp::VariantDictionary argon2_params(std::uint64_t memory_bytes, std::uint64_t passes, std::uint32_t lanes = 2,
                                   std::uint32_t version = 0x13) {
    const auto le = [](std::uint64_t v, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
        return out;
    };
    kp::VariantDictionary d;
    d["S"] = std::vector<std::uint8_t>(32, 7);
    d["M"] = le(memory_bytes, 8);
    d["I"] = le(passes, 8);
    d["P"] = le(lanes, 4);
    d["V"] = le(version, 4);
    return d;
}

// How many threads this process has, and how many derivation workers run.
std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}
// A worker that has ended is counted no more, though the service may not have reaped it yet.
std::size_t workers_now() {
    std::size_t n = 0;
    const std::string service = std::to_string(zorv_app::import::kdf_child::service_pid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + service + "/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid = 0; in >> pid;) {
            if (!zorv_core::test::process_ended(pid)) ++n;
        }
    }
    return n;
}

// The derivation service, as the programs start it: first, while the test has one thread.
void start_derivation_service() {
    ASSERT_EQ(zorv_app::import::kdf_child::start_service(), "");
    ASSERT_NE(zorv_app::import::kdf_child::service_pid(), 0);
}

// Costs far beyond what KeePass tools offer are refused before any derivation; the costs they do
// offer pass.
TEST(KdfCaps, HostileCostsAreRefusedBeforeDeriving) {
    constexpr std::uint64_t MiB = 1 << 20;
    const std::vector<std::tuple<const char*, std::uint64_t, std::uint64_t, std::uint32_t, bool>> cases = {
        {"1 GiB for 100 passes", 1024 * MiB, 100, 2, false},
        {"1 GiB for 17 passes", 1024 * MiB, 17, 2, false},
        {"4 GiB (would run at 1 GiB and fail)", 4096 * MiB, 1, 2, false},
        {"101 passes", 64 * MiB, 101, 2, false},
        {"a million lanes", 64 * MiB, 1, 1'000'000, false},
        {"64 MiB for 100 passes", 64 * MiB, 100, 2, true},
        {"1 GiB for 16 passes", 1024 * MiB, 16, 8, true},
        {"defaults of KeePass tools", 64 * MiB, 10, 2, true},
    };
    for (const auto& [what, memory, passes, lanes, ok] : cases) {
        const auto cost = kp::argon2_cost(argon2_params(memory, passes, lanes));
        EXPECT_EQ(cost.has_value(), ok) << what;
        if (!ok && !cost) {
            EXPECT_EQ(cost.error(), KdbxError::TooCostly) << what;
        }
    }
    // Refused at once, without running a round.
    const std::vector<std::uint8_t> key(32, 1), seed(32, 2);
    EXPECT_EQ(kp::aes_kdf(key, seed, kp::MAX_AES_KDF_ROUNDS + 1).error(), KdbxError::TooCostly);
    // The reason reaches the parse entry's caller.
    const auto refused = kp::argon2_kdf(argon2_params(1024 * MiB, 100), false, key);
    EXPECT_EQ(refused.error(), KdbxError::TooCostly);
}

// A long derivation tells its progress and stops when told to: the caller gets `Cancelled`, and by
// then the derivation has ended, its memory given back: no thread or worker of it is left.
TEST(KdfCaps, ALongDerivationTellsProgressAndStopsWhenCancelled) {
    start_derivation_service();
    constexpr std::uint64_t MiB = 1 << 20;
    const std::vector<std::uint8_t> key(32, 1);
    const std::size_t threads_before = threads_now();
    std::atomic<int> told{0};
    zorv_app::import::ParseControl control;
    control.progress = [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_LT(done, total);
        ++told;
    };
    control.cancelled = [&] { return told.load() > 0; };
    const auto argon = kp::argon2_kdf(argon2_params(256 * MiB, 16), false, key, &control);
    ASSERT_FALSE(argon);
    EXPECT_EQ(argon.error(), KdbxError::Cancelled);
    EXPECT_GE(told.load(), 1);
    EXPECT_EQ(workers_now(), 0u);
    EXPECT_LE(threads_now(), threads_before);

    // AES-KDF heeds the control between steps of a million rounds.
    told = 0;
    const std::vector<std::uint8_t> seed(32, 2);
    const auto aes = kp::aes_kdf(key, seed, 50'000'000, &control);
    ASSERT_FALSE(aes);
    EXPECT_EQ(aes.error(), KdbxError::Cancelled);
    EXPECT_EQ(told.load(), 1);
}

// The steps between the key and the document (the blocks' checks, the decryption) ask the control by
// units of work, inside one block as large as the file too: told to stop they end as cancelled at
// once; never told, they give what they give without a control (here the damage of made-up blocks).
TEST(KeepassPayload, EveryStepBeforeTheDocumentAsksByUnitsOfWorkAndStops) {
    namespace st = zorv_app::import::stream;
    using zorv_app::import::ParseControl;
    constexpr std::size_t PAYLOAD_BYTES = std::size_t{8} << 20;
    Bytes hmac_block(36, 0x11);
    zorv_core::le::write_u32(hmac_block, 32, static_cast<std::uint32_t>(PAYLOAD_BYTES));
    hmac_block.resize(36 + PAYLOAD_BYTES, 0x22);
    Bytes hashed_block(40, 0x11);
    zorv_core::le::write_u32(hashed_block, 36, static_cast<std::uint32_t>(PAYLOAD_BYTES));
    hashed_block.resize(40 + PAYLOAD_BYTES, 0x22);
    const Bytes ciphertext(PAYLOAD_BYTES, 0x33);
    const std::array<std::uint8_t, 32> key{};
    const Bytes iv(16, 0x44);
    // Each step's outcome as text: "ok <bytes>", the error's number, or "stopped".
    using Step = std::function<std::string(const ParseControl*)>;
    const auto told = [](const auto& out, auto stopped) {
        if (out) return "ok " + std::to_string(out->size());
        return out.error() == stopped ? std::string("stopped") : std::to_string(static_cast<int>(out.error()));
    };
    const std::vector<std::pair<const char*, Step>> table = {
        {"block MACs", [&](const ParseControl* c) {
             return told(kp::hmac_blocks(hmac_block, std::span<const std::uint8_t, 64>(Bytes(64, 5).data(), 64), c),
                         KdbxError::Cancelled);
         }},
        {"block hashes", [&](const ParseControl* c) { return told(kp::hashed_blocks(hashed_block, c), KdbxError::Cancelled); }},
        {"AES-256", [&](const ParseControl* c) {
             return told(st::decrypt_payload(st::CIPHER_AES256, key, iv, ciphertext, c), st::StreamError::Stopped);
         }},
        {"ChaCha20", [&](const ParseControl* c) {
             return told(st::decrypt_payload(st::CIPHER_CHACHA20, key, iv, ciphertext, c), st::StreamError::Stopped);
         }},
    };
    for (const auto& [name, step] : table) {
        SCOPED_TRACE(name);
        int asked = 0;
        ParseControl go_on;
        go_on.cancelled = [&asked] { return ++asked, false; };
        const std::string alone = step(nullptr);
        EXPECT_NE(alone, "stopped");
        EXPECT_EQ(step(&go_on), alone);
        EXPECT_GE(asked, static_cast<int>(PAYLOAD_BYTES / zorv_app::import::STOP_BULK_BYTES));

        int asked_before_stop = 0;
        ParseControl stop;
        stop.cancelled = [&asked_before_stop] { return ++asked_before_stop >= 3; };
        EXPECT_EQ(step(&stop), "stopped");
        EXPECT_EQ(asked_before_stop, 3);
    }
}

// A long derivation runs in a worker process: its key is the one libargon2 computes here, for each
// variant and version, with more lanes than this machine may have processors.
TEST(KdfCaps, ALongDerivationGivesTheKeyLibargon2Gives) {
    start_derivation_service();
    constexpr std::uint64_t MiB = 1 << 20;
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::vector<std::uint8_t> salt(32, 7);
    struct Case {
        const char* name;
        bool id;
        std::uint32_t version;
        std::uint32_t lanes;
    };
    for (const Case& c : {Case{"Argon2d 1.3", false, 0x13, 2}, Case{"Argon2id 1.3", true, 0x13, 2},
                          Case{"Argon2d 1.0", false, 0x10, 2}, Case{"Argon2id, 16 lanes", true, 0x13, 16}}) {
        SCOPED_TRACE(c.name);
        zorv_app::import::ParseControl control;
        control.cancelled = [] { return false; };
        const auto derived = kp::argon2_kdf(argon2_params(64 * MiB, 5, c.lanes, c.version), c.id, key, &control);
        ASSERT_TRUE(derived.has_value());

        std::array<std::uint8_t, 32> want{};
        argon2_context ctx{};
        ctx.out = want.data();
        ctx.outlen = want.size();
        ctx.pwd = key.data();
        ctx.pwdlen = static_cast<std::uint32_t>(key.size());
        ctx.salt = const_cast<std::uint8_t*>(salt.data());
        ctx.saltlen = static_cast<std::uint32_t>(salt.size());
        ctx.t_cost = 5;
        ctx.m_cost = 64 * 1024;
        ctx.lanes = c.lanes;
        ctx.threads = c.lanes;
        ctx.version = c.version;
        ASSERT_EQ(argon2_ctx(&ctx, c.id ? Argon2_id : Argon2_d), ARGON2_OK);
        EXPECT_TRUE(std::equal(derived->begin(), derived->end(), want.begin(), want.end()));
        EXPECT_EQ(workers_now(), 0u);
    }
}

} // namespace
