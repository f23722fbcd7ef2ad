// The preview's read of a file: the road that stops building records once they can no longer fit the
// room gives, for every room and every payload beside it, exactly the answer of the road that builds
// and sizes every record: the same refusal of the file, the same "too large for the vault", or the
// same preview of the same records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/pipeline.hpp"
#include "test_process.hpp"

namespace {

using namespace zorv_app::import;
namespace pl = zorv_core::payload;

// Refuses the authenticators whose title starts with "x", so that a file holds records the
// finalisation drops among those it keeps.
class RefusesSome : public zorv_app::items::OtpParamsReader {
public:
    bool readable(const pl::ItemWire& item) const override { return !item.title.starts_with("x"); }
};

using Read = std::expected<PreviewRecords, ImportError>;

// What a preview answers for the read beside a payload of `payload_bytes`: the refusal, or the
// preview and every record it would stage.
std::string answer(const Read& read, std::uint64_t payload_bytes, bool named_vault_selected) {
    if (!read)
        return "refused " + std::string(zorv_app::error::code(read.error().code)) + " " +
               std::string(reason_name(read.error().reason));
    if (!fits(*read, payload_bytes, named_vault_selected)) return "too_large_for_vault";
    std::string out = "preview " + to_json(preview_of(read->parsed, {}, "id")).dump();
    for (const ImportRecord& r : read->parsed.records) {
        out += "\n" + std::string(pl::item_kind_key(r.kind())) + "|" + std::string(r.title()) + "|" +
               std::to_string(r.entry()) + "|";
        for (const pl::Field& f : r.fields())
            out += f.name + "=" + (f.value.is_secret() ? std::string(f.value.as_secret()->view()) : *f.value.as_text()) + ";";
    }
    return out;
}

std::string logins(std::size_t from, std::size_t to) {
    std::string rows;
    for (std::size_t n = from; n < to; ++n)
        rows += "site " + std::to_string(n) + ",https://s" + std::to_string(n) + ",user" + std::to_string(n) + ",pw" +
                std::to_string(n) + "\n";
    return rows;
}

const std::string CSV_HEAD = "name,url,username,password\n";
const std::string OTP_HEAD = "name,url,username,password,otpauth\n";

TEST(ImportPreviewRead, StoppingEarlyGivesTheAnswerOfTheWholeFile) {
    struct Case {
        const char* what;
        ImportFormat format;
        std::string text;
        bool stops = true; // some room makes the reader stop building records before the last
    };
    std::string refused_around;
    for (std::size_t n = 0; n < 12; ++n)
        refused_around += (n % 3 == 1 ? "x" : "k") + std::to_string(n) + ",https://a,u" + std::to_string(n) +
                          ",pw,JBSWY3DPEHPK3PXP\n";
    const std::vector<Case> cases = {
        {"logins that fit the larger rooms", ImportFormat::Chrome, CSV_HEAD + logins(0, 10)},
        {"a quoted cell with a line feed, a note and an extra column", ImportFormat::Chrome,
         "name,url,username,password,note,extra\n" + std::string("\"a\nb\",u,x,p,n,e\n") + logins(0, 6)},
        {"an unterminated quote after the rows", ImportFormat::Chrome,
         CSV_HEAD + logins(0, 10) + "last,\"u,x,p\n", false},
        {"bytes that are not UTF-8 after the rows", ImportFormat::Chrome,
         CSV_HEAD + logins(0, 10) + "last\xff,u,x,p\n", false},
        {"empty rows and blank lines between the rows", ImportFormat::Chrome,
         CSV_HEAD + logins(0, 4) + ",,,\n\n,,,\n,,,,\n" + logins(4, 8)},
        {"refused authenticators around the limit", ImportFormat::Chrome, OTP_HEAD + refused_around},
        {"only refused authenticators beside their logins", ImportFormat::Chrome,
         OTP_HEAD + "x1,u,a,p,JBSWY3DPEHPK3PXP\nx2,u,b,p,JBSWY3DPEHPK3PXP\n"},
        {"no password column", ImportFormat::Chrome, "name,url,username\n" + logins(0, 5), false},
        {"no row at all", ImportFormat::Chrome, "\n\n", false},
        {"a header and no login", ImportFormat::Chrome, CSV_HEAD, false},
        {"a Bitwarden export (its reader keeps every record)", ImportFormat::Bitwarden,
         R"({"items": [{"type": 1, "name": "Mail", "login": {"username": "bob", "password": "pw",
                        "totp": "JBSWY3DPEHPK3PXP"}},
                       {"type": 2, "name": "Note"}]})",
         false},
    };
    const RefusesSome otp;
    const std::int64_t now = 1'900'000'000;
    const zorv_core::test::ScratchDir dir;
    const std::string path = dir.file("export");
    for (const Case& c : cases) {
        zorv_core::test::write_file(path, c.text);
        const auto read = [&](std::uint64_t room, bool stop_early) {
            return read_for_preview(c.format, path, std::nullopt, std::nullopt, nullptr, now, otp, room, stop_early);
        };
        const Read whole = read(UINT64_MAX, false);
        const auto built = parse_file(c.format, path, std::nullopt, std::nullopt);
        // Every room from none to a little past what the whole file's records add.
        const std::uint64_t most = (whole ? whole->adds : 2'000) + 3;
        bool stopped = false;
        for (std::uint64_t room = 0; room <= most; ++room) {
            const Read full = read(room, false);
            const Read early = read(room, true);
            for (const std::uint64_t payload : {std::uint64_t{0}, std::uint64_t{37}})
                for (const bool named : {false, true})
                    ASSERT_EQ(answer(early, payload, named), answer(full, payload, named))
                        << c.what << ", room " << room << ", payload " << payload << (named ? ", named vault" : "");
            // Records past the one that tipped the room over are never built.
            if (early && early->never_fits) stopped = stopped || early->parsed.records.size() < built->records.size();
        }
        EXPECT_EQ(stopped, c.stops) << c.what;
    }
}

} // namespace
