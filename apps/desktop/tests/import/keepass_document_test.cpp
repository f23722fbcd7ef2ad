// The KeePass document layer on small hand-written documents: protected values and the inner
// streams, history and recycle bin, and the mapping of entries to records.

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "import/keepass.hpp"
#include "import/keepass_entries.hpp"
#include "import/stream.hpp"
#include "support/record_text.hpp"

namespace {

namespace kp = zorv_app::import::keepass;
using zorv_app::import::ImportRecord;
using zorv_app::test_support::field_text;
using Bytes = std::vector<std::uint8_t>;

std::string b64(const Bytes& b) {
    std::string out(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A document whose values are protected the way a writer does it: each value, in document order,
// XORed with the next bytes of the inner stream.
std::string protect(const std::vector<std::string>& values, zorv_app::import::stream::KeyStream& ks) {
    std::string doc = "<Meta/>";
    for (const auto& v : values) {
        Bytes b(v.begin(), v.end());
        ks.apply(b);
        doc += "<Value Protected=\"True\">" + b64(b) + "</Value><Value Protected=\"True\"/>";
    }
    return doc;
}

TEST(KeepassDocument, ProtectedValuesDecryptWithEitherInnerStream) {
    const Bytes stream_key(64, 0x42);
    const std::vector<std::string> values = {"alpha", std::string(3000, 'x'), "gamma<&>\"'"};

    std::array<std::uint8_t, 32> salsa_key{};
    crypto_hash_sha256(salsa_key.data(), stream_key.data(), stream_key.size());
    const std::array<std::uint8_t, 8> nonce = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
    std::array<std::uint8_t, 64> h{};
    crypto_hash_sha512(h.data(), stream_key.data(), stream_key.size());
    const std::string want = "<Meta/><Value Protected=\"True\">alpha</Value><Value Protected=\"True\"/>"
                             "<Value Protected=\"True\">" + std::string(3000, 'x') +
                             "</Value><Value Protected=\"True\"/><Value Protected=\"True\">gamma&lt;&amp;&gt;&quot;&apos;"
                             "</Value><Value Protected=\"True\"/>";
    for (std::uint32_t id : {0u, 2u, 3u}) {
        std::unique_ptr<zorv_app::import::stream::KeyStream> ks;
        if (id == 3) {
            ks = std::make_unique<zorv_app::import::stream::ChaCha20>(
                std::span<const std::uint8_t, 32>(h.data(), 32), std::span<const std::uint8_t, 12>(h.data() + 32, 12));
        } else {
            ks = std::make_unique<zorv_app::import::stream::Salsa20>(salsa_key, nonce);
        }
        const auto doc = protect(values, *ks);
        auto got = kp::unprotect_values(doc, id, stream_key);
        ASSERT_TRUE(got.has_value()) << id;
        EXPECT_EQ(got->view(), want) << id;
    }
    EXPECT_EQ(kp::unprotect_values("<Value Protected=\"True\">AAAA</Value>", 1, stream_key).error(),
              kp::KdbxError::Unsupported);
    EXPECT_EQ(kp::unprotect_values("<Value Protected=\"True\">AAAA</Value>", 1, std::nullopt)->view(),
              "<Value Protected=\"True\">AAAA</Value>");
}

TEST(KeepassDocument, ValueThatIsNotBase64IsKeptAndUsesNoKeystream) {
    const Bytes stream_key(32, 1);
    std::array<std::uint8_t, 32> k{};
    crypto_hash_sha256(k.data(), stream_key.data(), stream_key.size());
    zorv_app::import::stream::Salsa20 salsa(k, std::array<std::uint8_t, 8>{0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A});
    Bytes second = {'o', 'k'};
    salsa.apply(second);
    const std::string doc = "<Value Protected=\"True\">*not base64*</Value><Value Protected=\"True\">" + b64(second) +
                            "</Value>";
    EXPECT_EQ(kp::unprotect_values(doc, 2, stream_key)->view(),
              "<Value Protected=\"True\">*not base64*</Value><Value Protected=\"True\">ok</Value>");
}

// The Protected attribute in the forms KeePassXC reads as protected (checked with keepassxc-cli on
// databases carrying each), and forms it does not: a value read as protected is decrypted with the next
// bytes of the inner stream, one that is not stays as written and takes none. The mark is looked for in
// tags alone.
TEST(KeepassDocument, ProtectedIsReadInEveryFormKeepassxcReads) {
    const Bytes stream_key(32, 7);
    std::array<std::uint8_t, 32> k{};
    crypto_hash_sha256(k.data(), stream_key.data(), stream_key.size());
    const std::array<std::uint8_t, 8> nonce = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
    const std::string written = "cGxhaW4="; // valid Base64: taken for protected, it would be decrypted
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"( Protected="True")", true},   {R"( Protected="true")", true},  {R"( Protected="TRUE")", true},
        {R"( Protected="tRuE")", true},   {R"( Protected="1")", true},     {R"( Protected='True')", true},
        {" Protected = \"true\"", true},  {"\tProtected=\"True\"", true}, {R"( Protected="False")", false},
        {R"( Protected="0")", false},     {R"( Protected=" True")", false}, {R"( Protected="TRUE ")", false},
        {R"( Protected="yes")", false},   {R"( Protected="")", false},      {R"( XProtected="True")", false},
        {R"( Protected)", false},         {"", false},
    };
    for (const auto& [attribute, protect] : cases) {
        SCOPED_TRACE(attribute);
        zorv_app::import::stream::Salsa20 writer(k, nonce);
        Bytes first(written.begin(), written.end()), second = {'o', 'k'};
        if (protect) writer.apply(first);
        writer.apply(second);
        const std::string first_text = protect ? b64(first) : written;
        // A note before them spells the mark, a '>' and Base64 in its text.
        const std::string doc = "<Value>say Protected=\"True\">QUJD</Value><Value" + attribute + ">" + first_text +
                                "</Value><Value Protected=\"True\">" + b64(second) + "</Value>";
        const auto got = kp::unprotect_values(doc, 2, stream_key);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->view(), "<Value>say Protected=\"True\">QUJD</Value><Value" + attribute + ">" + written +
                                   "</Value><Value Protected=\"True\">ok</Value>");

        // The entry's string is concealed exactly when it was protected.
        const auto out = *kp::read_entries("<Entry><String><Key>Title</Key><Value>T</Value></String>"
                                          "<String><Key>PIN</Key><Value" + attribute + ">4321</Value></String></Entry>");
        ASSERT_EQ(out.records.size(), 1u);
        const auto pin = out.records[0].field("PIN");
        ASSERT_TRUE(pin.has_value());
        EXPECT_EQ(pin->value.is_secret(), protect);
    }
}

std::string entry(const std::string& title, const std::string& user, const std::string& password,
                  const std::string& url, const std::string& notes, const std::string& extra = "") {
    const auto s = [](const std::string& k, const std::string& v) {
        return "<String><Key>" + k + "</Key>" + (v.empty() ? "<Value/>" : "<Value>" + v + "</Value>") + "</String>";
    };
    return "<Entry>" + s("Title", title) + s("UserName", user) + s("Password", password) + s("URL", url) +
           s("Notes", notes) + extra + "</Entry>";
}

TEST(KeepassEntries, MappingHistoryAndRecycleBin) {
    const std::string history = "<History>" + entry("Old", "u", "p", "", "") + "</History>";
    const std::string doc =
        "\xEF\xBB\xBF<KeePassFile><Meta><RecycleBinEnabled>True</RecycleBinEnabled>"
        "<RecycleBinUUID>Ymlu</RecycleBinUUID></Meta><Root><Group><UUID>cm9vdA==</UUID>" +
        entry("Bank &amp; Co", "", "secret", "", "", "<Tags> a; b ,c </Tags>" + history) +   // 1
        entry("Note", "", "", "", "two\nlines") +                                         // 2
        entry("Bare title", "", "", "", "") +                                             // 3
        entry("", "", "lonely", "", "") +                                                 // 4
        entry("", "", "", "https://u.example", "") +                                      // 5
        entry("", "", "", "", "only notes") +                                             // 6
        entry("   ", "sp", "", "", "  ") +                                                // 7
        "<Group><UUID>Ymlu</UUID><Name>Recycle Bin</Name>" + entry("Deleted", "d", "d", "", "") +
        "<Group><UUID>c3Vi</UUID>" + entry("Deleted deeper", "d", "d", "", "") + "</Group></Group>" +
        entry("After the bin", "a", "", "", "") +                                         // 10
        "</Group></Root></KeePassFile>";
    auto text = kp::document_text(Bytes(doc.begin(), doc.end()), 2, std::nullopt);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->view().substr(0, 14), "<KeePassFile><");
    const auto out = *kp::read_entries(*text);

    ASSERT_EQ(out.records.size(), 7u);
    const auto& bank = out.records[0];
    EXPECT_EQ(bank.kind(), ImportRecord::ItemKind::Login);
    EXPECT_EQ(bank.title(), "Bank & Co");
    EXPECT_EQ(field_text(bank, "username"), "");
    EXPECT_EQ(field_text(bank, "password"), "secret");
    EXPECT_EQ(bank.tags(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(out.records[1].kind(), ImportRecord::ItemKind::Note);
    EXPECT_EQ(field_text(out.records[1], "body"), "two\nlines");
    EXPECT_EQ(out.records[2].kind(), ImportRecord::ItemKind::Note);
    EXPECT_EQ(field_text(out.records[2], "body"), "");
    EXPECT_EQ(out.records[3].title(), "Imported login");
    EXPECT_EQ(out.records[4].title(), "https://u.example");
    EXPECT_EQ(field_text(out.records[4], "url"), "https://u.example");
    EXPECT_EQ(out.records[5].title(), "   ");
    EXPECT_EQ(field_text(out.records[5], "notes"), "<absent>");
    EXPECT_EQ(out.records[6].title(), "After the bin");
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].index, 6u);
    EXPECT_EQ(out.errors[0].detail, "empty entry");

    // With the bin switched off its entries are live again.
    std::string off = std::string(text->view());
    off.replace(off.find(">True<"), 6, ">False<");
    EXPECT_EQ(kp::read_entries(off)->records.size(), 9u);
}

// An entry's expiry in each form writers give it: the item expires then. An entry that says it expires
// at a time the vault cannot hold (unreadable, before 1970) has that counted instead.
TEST(KeepassEntries, ExpiryInEveryWrittenForm) {
    constexpr std::int64_t at = 1'577'934'245; // 2020-01-02 03:04:05 UTC
    Bytes count(8);
    for (std::size_t i = 0; i < 8; ++i) count[i] = static_cast<std::uint8_t>((at + 62'135'596'800) >> (8 * i));
    const std::vector<std::tuple<const char*, std::string, std::int64_t>> cases = {
        {"text in UTC", "<Expires>True</Expires><ExpiryTime>2020-01-02T03:04:05Z</ExpiryTime>", at},
        {"a fraction of a second", "<ExpiryTime>2020-01-02T03:04:05.250Z</ExpiryTime><Expires>True</Expires>", at},
        {"an offset east", "<Expires>True</Expires><ExpiryTime>2020-01-02T05:34:05+02:30</ExpiryTime>", at},
        {"an offset west", "<Expires>True</Expires><ExpiryTime>2020-01-01T22:04:05-05:00</ExpiryTime>", at},
        {"no zone", "<Expires>True</Expires><ExpiryTime>2020-01-02T03:04:05</ExpiryTime>", at},
        {"seconds since year one", "<Expires> True </Expires><ExpiryTime>" + b64(count) + "</ExpiryTime>", at},
        {"does not expire", "<Expires>False</Expires><ExpiryTime>2020-01-02T03:04:05Z</ExpiryTime>", 0},
        {"no Expires", "<ExpiryTime>2020-01-02T03:04:05Z</ExpiryTime>", 0},
        {"words", "<Expires>True</Expires><ExpiryTime>soon</ExpiryTime>", -1},
        {"no such day", "<Expires>True</Expires><ExpiryTime>2021-02-29T00:00:00Z</ExpiryTime>", -1},
        {"an hour of 24", "<Expires>True</Expires><ExpiryTime>2020-01-02T24:00:00Z</ExpiryTime>", -1},
        {"before 1970", "<Expires>True</Expires><ExpiryTime>1969-12-31T23:59:59Z</ExpiryTime>", -1},
        {"Base64 of 7 bytes", "<Expires>True</Expires><ExpiryTime>" + b64(Bytes(7, 1)) + "</ExpiryTime>", -1},
        {"no time", "<Expires>True</Expires>", -1},
        // Whether it expires at all: "1" and "0" read as true and false, any other word cannot be read.
        {"Expires 1", "<Expires>1</Expires><ExpiryTime>2020-01-02T03:04:05Z</ExpiryTime>", at},
        {"Expires 0", "<Expires>0</Expires><ExpiryTime>2020-01-02T03:04:05Z</ExpiryTime>", 0},
        {"Expires yes", "<Expires>yes</Expires><ExpiryTime>2020-01-02T03:04:05Z</ExpiryTime>", -1},
        {"Expires 2", "<Expires> 2 </Expires><ExpiryTime>2020-01-02T03:04:05Z</ExpiryTime>", -1},
        {"Expires with no time", "<Expires>maybe</Expires>", -1},
    };
    for (const auto& [what, times, want] : cases) {
        const auto out = *kp::read_entries(
            "<Group><Name>Root</Name>" + entry("Card", "u", "p", "", "", "<Times>" + times + "</Times>") + "</Group>");
        ASSERT_EQ(out.records.size(), 1u) << what;
        EXPECT_EQ(out.records[0].expires_at(), std::max<std::int64_t>(want, 0)) << what;
        if (want < 0) {
            EXPECT_EQ(out.left_out, (std::vector<zorv_app::import::LeftOut>{{"expiry date", 1, {1}}})) << what;
        } else {
            EXPECT_TRUE(out.left_out.empty()) << what;
        }
    }
}

// The boolean elements, Expires and RecycleBinEnabled, in the spellings KeePassXC reads as true (any
// case) and as false, white space around the text aside; "1", which KeePassXC refuses there, is true
// as in the attribute.
TEST(KeepassEntries, BooleanElementsReadAsKeepassxcReadsThem) {
    constexpr std::int64_t at = 1'577'934'245; // 2020-01-02 03:04:05 UTC
    const std::vector<std::pair<std::string, bool>> cases = {
        {"True", true},  {"true", true},   {"TRUE", true}, {"tRuE", true}, {" true\n", true}, {"1", true},
        {"False", false}, {"false", false}, {"0", false},   {"", false},     {"yes", false},    {"Truth", false},
    };
    for (const auto& [spelled, yes] : cases) {
        SCOPED_TRACE("\"" + spelled + "\"");
        const auto expiring = *kp::read_entries(
            "<Group><Name>Root</Name>" +
            entry("Card", "u", "p", "", "",
                  "<Times><Expires>" + spelled + "</Expires><ExpiryTime>2020-01-02T03:04:05Z</ExpiryTime></Times>") +
            "</Group>");
        ASSERT_EQ(expiring.records.size(), 1u);
        EXPECT_EQ(expiring.records[0].expires_at(), yes ? at : 0);

        const auto binned = *kp::read_entries(
            "<KeePassFile><Meta><RecycleBinEnabled>" + spelled +
            "</RecycleBinEnabled><RecycleBinUUID>Ymlu</RecycleBinUUID></Meta><Root><Group><UUID>cm9vdA==</UUID>" +
            entry("Live", "a", "1", "", "") + "<Group><UUID>Ymlu</UUID><Name>Recycle Bin</Name>" +
            entry("Deleted", "d", "2", "", "") + "</Group></Group></Root></KeePassFile>");
        std::vector<std::string> titles;
        for (const auto& r : binned.records) titles.emplace_back(r.title());
        const std::vector<std::string> live = {"Live"}, all = {"Live", "Deleted"};
        EXPECT_EQ(titles, yes ? live : all);
    }
}

// Earlier versions and auto-type windows are counted at the entry that holds them, and only there:
// the versions' own windows are not counted again.
TEST(KeepassEntries, EarlierVersionsAndAutoTypeWindowsAreCountedAtTheirEntry) {
    const std::string window =
        "<Association><Window>W</Window><KeystrokeSequence>{PASSWORD}</KeystrokeSequence></Association>";
    const std::string old = entry("Old", "u", "p", "", "", "<AutoType>" + window + "</AutoType>");
    const std::string doc = "<Group><Name>Root</Name>" +
                            entry("Plain", "a", "1", "", "") +                                            // 1
                            entry("Two versions", "b", "2", "", "", "<History>" + old + old + "</History>") + // 2
                            entry("Typed", "c", "3", "", "", "<AutoType>" + window + window + "</AutoType>") + // 3
                            entry("One version", "d", "4", "", "", "<History>" + old + "</History>") +      // 4
                            "</Group>";
    const auto out = *kp::read_entries(doc);
    EXPECT_EQ(out.records.size(), 4u);
    EXPECT_EQ(out.left_out, (std::vector<zorv_app::import::LeftOut>{{"earlier version", 3, {2, 4}},
                                                                     {"auto-type association", 2, {3}}}));
}

// A one-time password that makes no codes stays on the login, its secret concealed, and the row says
// under which names; a usable one makes the authenticator, and what it leaves unused stays too.
TEST(KeepassEntries, OneTimePasswordStringsThatMakeNoCodesStay) {
    const auto s = [](const std::string& k, const std::string& v, bool protect = false) {
        return "<String><Key>" + k + "</Key><Value" + (protect ? " Protected=\"True\"" : "") + ">" + v +
               "</Value></String>";
    };
    const std::string seed = "JBSWY3DPEHPK3PXP";
    const std::string doc = "<Group><Name>Root</Name>" +
        entry("Steam", "u", "p", "", "", s("TOTP Seed", seed, true) + s("TOTP Settings", "30;S")) +           // 1
        entry("Eight", "u", "p", "", "", s("TOTP Seed", seed) + s("TOTP Settings", "30;8")) +                // 2
        entry("Not base32", "u", "p", "", "", s("TOTP Seed", "not a seed!")) +                              // 3
        entry("Taken", "u", "p", "", "", s("TOTP Seed", "x") + s("TOTP Seed", "y") + s("TOTP Settings", "45;6")) + // 4
        entry("Both", "u", "p", "", "",
              s("otp", "otpauth://totp/A:u?secret=" + seed) + s("TOTP Seed", "GEZDGNBVGY3TQOJQ")) +     // 5
        entry("Settings alone", "u", "p", "", "", s("TOTP Settings", "30;6")) +                              // 6
        "</Group>";
    const auto out = *kp::read_entries(doc);
    std::vector<std::string> errors;
    for (const auto& e : out.errors) errors.push_back(std::to_string(e.index) + " " + e.detail);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          R"(1 one-time password cannot be used; kept as the fields "TOTP Seed" and "TOTP Settings")",
                          R"(3 one-time password cannot be used; kept as the field "TOTP Seed")",
                          R"(4 one-time password cannot be used; kept as the fields "TOTP Seed 2" and "TOTP Settings")"}));
    std::vector<std::string> got;
    for (const auto& r : out.records) {
        std::string line(r.title());
        for (const auto& f : r.fields()) {
            if (f.name == "username" || f.name == "password" || f.name == "url") continue;
            line += " " + f.name + (f.value.is_secret() ? "*" : "") + "=" + field_text(r, f.name);
        }
        got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Steam TOTP Seed*=" + seed + " TOTP Settings=30;S",
                       "Eight",
                       "Eight \xE2\x80\x94 authenticator issuer=Eight account_name=u secret*=" + seed +
                           " algorithm=SHA1 digits=8 period=30",
                       "Not base32 TOTP Seed*=not a seed!",
                       "Taken TOTP Seed=y TOTP Seed 2*=x TOTP Settings=45;6",
                       "Both TOTP Seed*=GEZDGNBVGY3TQOJQ",
                       "Both \xE2\x80\x94 authenticator issuer=A account_name=u secret*=" + seed +
                           " algorithm=SHA1 digits=6 period=30",
                       "Settings alone TOTP Settings=30;6",
                   }));
}

TEST(KeepassEntries, SelfClosedValueIsEmptyAndDoesNotSwallowTheNextString) {
    const auto e = entry("T", "", "pw", "", "");
    EXPECT_EQ(kp::string_value(e, "UserName").view(), "");
    EXPECT_EQ(kp::string_value(e, "Password").view(), "pw");
    EXPECT_EQ(kp::string_value(e, "Missing").view(), "");
    EXPECT_EQ(kp::string_value("<Key>A</Key><Value Protected=\"True\">x &lt;y&gt;</Value>", "A").view(), "x <y>");
    // Some writers store every non-ASCII character as a numeric reference; one pass only.
    EXPECT_EQ(kp::string_value("<Key>A</Key><Value>&#220;n&#xEF; &amp;#220; &#0; &#xD800;</Value>", "A").view(),
              "\xC3\x9Cn\xC3\xAF &#220; &#0; &#xD800;");
}

} // namespace
