// The preview's read of a file against the budget its room gives: for every room, the answer of the
// read that builds and sizes every record when the records made fit the room, and "too large for the
// vault" from the record that passes it (a file refused for what comes before it is refused as the
// whole file is).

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

TEST(ImportPreviewRead, TheBudgetRefusesExactlyTheFilesWhoseRecordsPassIt) {
    struct Case {
        const char* what;
        ImportFormat format;
        std::string text;
        bool stops = true; // some room refuses the file for its records' size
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
         CSV_HEAD + logins(0, 10) + "last,\"u,x,p\n"},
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
        {"a Bitwarden export", ImportFormat::Bitwarden,
         R"({"items": [{"type": 1, "name": "Mail", "login": {"username": "bob", "password": "pw",
                        "totp": "JBSWY3DPEHPK3PXP"}},
                       {"type": 2, "name": "Note"}]})"},
    };
    const RefusesSome otp;
    const std::int64_t now = 1'900'000'000;
    const zorv_core::test::ScratchDir dir;
    const std::string path = dir.file("export");
    const std::string too_large = "refused import_failed too_large_for_vault";
    for (const Case& c : cases) {
        zorv_core::test::write_file(path, c.text);
        const auto read = [&](std::uint64_t room) {
            return read_for_preview(c.format, path, std::nullopt, std::nullopt, nullptr, now, otp, room);
        };
        const Read whole = read(UINT64_MAX);
        // What the records made charge: every record, refused ones included, at its smallest.
        ParseControl unbounded;
        unbounded.budget = UINT64_MAX;
        const auto built = parse_file(c.format, path, std::nullopt, std::nullopt, &unbounded);
        std::uint64_t made = LIST_HEADER_GROWTH;
        if (built)
            for (const ImportRecord& r : built->records) made += r.encoded_size(0);
        bool refused_for_size = false;
        // Every room from none to a little past what the records make (a file refused whole: a few
        // rooms past what its rows before the fault make).
        for (std::uint64_t room = 0; room <= (whole ? made : 2'000) + 3; ++room) {
            const Read bounded = read(room);
            if (!bounded && bounded.error().reason == Reason::TooLargeForVault) refused_for_size = true;
            for (const std::uint64_t payload : {std::uint64_t{0}, std::uint64_t{37}})
                for (const bool named : {false, true}) {
                    const std::string got = answer(bounded, payload, named);
                    // The whole file's records sized against the same room.
                    Read whole_at_room = whole;
                    if (whole_at_room) whole_at_room->room = room;
                    const std::string full = answer(whole_at_room, payload, named);
                    if (whole && room >= made)
                        ASSERT_EQ(got, full) << c.what << ", room " << room;
                    else
                        ASSERT_TRUE(got == too_large || got == full) << c.what << ", room " << room << ": " << got;
                }
            // Any room below what the records make refuses the file.
            if (whole && room < made && !built->records.empty()) {
                ASSERT_FALSE(bounded.has_value()) << c.what << ", room " << room;
            }
        }
        EXPECT_EQ(refused_for_size, c.stops) << c.what;
    }
}

} // namespace
