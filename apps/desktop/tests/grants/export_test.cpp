// The grant-log export renderer: byte-exact CSV and JSON against golden files written by hand, the
// handle masking and CSV quoting rules, and Python's csv and json modules reading the output back to
// the same events.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "grants/export.hpp"
#include "test_process.hpp"

namespace {

namespace pl = zorv_core::payload;
using namespace zorv_app::grant_export;
using zorv_core::test::ScratchDir;

const std::string ID = "0123456789abcdef0123456789abcdef";

pl::GrantEvent event(std::int64_t ts, pl::GrantLogOp op, std::string title, std::string item_id, std::string field,
                     std::string handle, std::int64_t expires_at) {
    pl::GrantEvent e;
    e.ts = ts;
    e.op = op;
    e.title = std::move(title);
    e.item_id = std::move(item_id);
    e.field = std::move(field);
    e.handle = std::move(handle);
    e.expires_at = expires_at;
    return e;
}

// Quotes, a line break, a carriage return, non-ASCII text, empty optional fields, long and short
// handles.
std::vector<pl::GrantEvent> fixture_log() {
    auto mint = event(1'800'000'000, pl::GrantLogOp::Mint, "a,\"b\"", ID, "token", "fedcba9876543210fedcba9876543210",
                      1'800'000'900);
    mint.run_id = "run-1";
    mint.reason = "standalone";
    mint.alias = "work";
    mint.dest_host = "api.github.com";
    auto use = event(1'800'000'005, pl::GrantLogOp::Use, "two\nlines", ID, "password",
                     "00112233445566778899aabbccddeeff", 1'800'000'900);
    use.alias = "caf\u00e9 \u2713";
    use.dest_host = "api.github.com";
    use.status = "attached";
    auto approve = event(1'800'000'010, pl::GrantLogOp::Approve, "\u041a\u043b\u044e\u0447", "", "", "", 0);
    auto rule = event(1'800'000'020, pl::GrantLogOp::RuleCreate, "cr\rlf", ID, "key", "short", 1'800'086'400);
    rule.reason = "manual";
    rule.alias = "a";
    return {mint, use, approve, rule};
}

std::string golden(const char* name) {
    return zorv_core::test::read_file(std::string(ZORV_TEST_DATA_DIR) + "/grant_export/" + name);
}

TEST(GrantExport, RendersTheGoldenFilesByteForByte) {
    const auto log = fixture_log();
    EXPECT_EQ(render(log, Format::Csv, false), golden("log_masked.csv"));
    EXPECT_EQ(render(log, Format::Csv, true), golden("log_full.csv"));
    EXPECT_EQ(render(log, Format::Json, false), golden("log_masked.json"));
    EXPECT_EQ(render(log, Format::Json, true), golden("log_full.json"));
}

TEST(GrantExport, EmptyLog) {
    EXPECT_EQ(render({}, Format::Csv, false),
              "ts,op,title,item_id,field,handle,expires_at,run_id,reason,alias,dest_host,status\n");
    EXPECT_EQ(render({}, Format::Json, true), "[]");
}

TEST(GrantExport, HandleMasking) {
    const std::pair<std::string, std::string> cases[] = {
        {"fedcba9876543210fedcba9876543210", "fedcba98\u2026"},
        {"123456789", "12345678\u2026"},
        {"12345678", "12345678"},
        {"short", "short"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(mask_handle(in), out) << in;
    EXPECT_EQ(mask_handle(std::string(32, 'a')).size(), 11u);
}

TEST(GrantExport, CsvFieldQuoting) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {" padded ", " padded "},
        {"semi;colon\ttab", "semi;colon\ttab"},
    };
    for (const auto& [in, out] : cases) {
        std::string written = "x";
        push_csv_field(written, in);
        EXPECT_EQ(written, "x" + out) << in;
    }
}

TEST(GrantExport, UnusualStoredValuesStillRender) {
    auto odd = event(-5, pl::GrantLogOp::RuleRevoke, std::string("bad \xff utf-8"), "", "", "", -1);
    const std::vector<pl::GrantEvent> log{odd};
    EXPECT_EQ(render(log, Format::Csv, false),
              std::string(CSV_HEADER) + "\n0,rule_revoke,bad \xff utf-8,,,,0,,,,,\n");
    const auto json = nlohmann::json::parse(render(log, Format::Json, false));
    EXPECT_EQ(json[0]["title"], "bad \xef\xbf\xbd utf-8") << "invalid UTF-8 becomes a replacement character";
    EXPECT_EQ(json[0]["ts"], 0);
}

// What Python's csv or json module reads from a rendered file.
nlohmann::json python_reads(const ScratchDir& dir, const std::string& text, const char* kind) {
    const auto path = dir.path() / (std::string("export.") + kind);
    zorv_core::test::write_file(path.string(), text);
    const auto run = zorv_core::test::run_shell(std::string(ZORV_PYTHON) + " " + ZORV_TEST_SCRIPTS_DIR +
                                                "/grant_log_parse.py " + kind + " '" + path.string() + "'");
    if (run.status != 0) throw std::runtime_error(std::string("python cannot read the ") + kind + " export");
    return nlohmann::json::parse(run.out);
}

TEST(GrantExport, PythonReadsBothFormatsBackToTheSameEvents) {
    const ScratchDir dir;
    const auto log = fixture_log();
    for (const bool full : {false, true}) {
        nlohmann::json expected = nlohmann::json::array();
        for (const auto& e : log) {
            expected.push_back({{"ts", e.ts},
                                {"op", std::string(pl::name(e.op))},
                                {"title", e.title},
                                {"item_id", e.item_id},
                                {"field", e.field},
                                {"handle", full ? e.handle : mask_handle(e.handle)},
                                {"expires_at", e.expires_at},
                                {"run_id", e.run_id},
                                {"reason", e.reason},
                                {"alias", e.alias},
                                {"dest_host", e.dest_host},
                                {"status", e.status}});
        }
        EXPECT_EQ(python_reads(dir, render(log, Format::Csv, full), "csv"), expected) << full;
        EXPECT_EQ(python_reads(dir, render(log, Format::Json, full), "json"), expected) << full;
    }
    EXPECT_EQ(python_reads(dir, render({}, Format::Csv, false), "csv"), nlohmann::json::array());
    EXPECT_EQ(python_reads(dir, render({}, Format::Json, false), "json"), nlohmann::json::array());
}

} // namespace
