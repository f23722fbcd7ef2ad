// Derived texts checked by independent readers: Python's urllib for the connection URLs, qrencode and
// zbarimg for the Wi-Fi text, and bash for the texts a user sources or pastes into a shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "item_fixtures.hpp"
#include "items/derived.hpp"
#include "test_process.hpp"

namespace {

using namespace zorv_app::items;
using namespace zorv_core::test;
using zorv_core::payload::Field;
using zorv_core::payload::ItemKind;

std::string render(ItemKind kind, std::vector<Field> fields, std::string_view format) {
    auto r = format_derived(make_item(kind, std::move(fields)), format);
    EXPECT_TRUE(r.has_value()) << format;
    return r ? std::string(r->view()) : std::string();
}

// User names, passwords and database names full of the characters that delimit URL parts.
const std::vector<std::string> kNasty = {
    "plain",
    "a@b:c/d?e#f",
    "p@:/?#[]!$&'()*+,;=",
    "100% sure & \"quoted\" \\back\\",
    "sp ace+plus%2Fencoded",
    "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x94\x91",
    "~tilde-._",
};

constexpr const char* kUrlReader = R"PY(
import json, sys
from urllib.parse import urlsplit, unquote, parse_qs
out = []
for url in json.load(sys.stdin):
    jdbc = url.startswith("jdbc:")
    parts = urlsplit(url[5:] if jdbc else url)
    rec = {"scheme": parts.scheme, "host": parts.hostname, "port": parts.port,
           "path": unquote(parts.path, errors="strict")}
    if jdbc:
        q = parse_qs(parts.query, keep_blank_values=True, strict_parsing=True, errors="strict")
        rec["user"] = q["user"][0]
        rec["password"] = q["password"][0]
        rec["sslmode"] = q["sslmode"][0]
    else:
        rec["user"] = unquote(parts.username, errors="strict")
        rec["password"] = unquote(parts.password, errors="strict")
        q = parse_qs(parts.query, keep_blank_values=True, errors="strict")
        rec["sslmode"] = q.get("sslmode", [""])[0]
        rec["schema"] = q.get("schema", [""])[0]
    out.append(rec)
json.dump(out, sys.stdout)
)PY";

TEST(DatabaseUrls, SurviveUrllib) {
    struct Expect {
        std::string format, scheme, user, password, db, sslmode, schema;
    };
    std::vector<Expect> expected;
    nlohmann::json urls = nlohmann::json::array();
    for (const auto& user : kNasty) {
        for (const auto& password : kNasty) {
            const std::string db = "db/" + user;
            const std::vector<Field> fields = {
                text_field("host", "db.example.com"), text_field("port", "6543"),
                text_field("username", user),         secret_field("password", password),
                text_field("database_name", db),      text_field("tls_mode", "verify-identity")};
            for (const char* format :
                 {"db_postgresql", "db_prisma", "db_jdbc", "db_mysql", "db_mongodb", "db_redis"}) {
                const std::string f = format;
                Expect e{f, "", user, password, "/" + db, "", ""};
                if (f == "db_postgresql" || f == "db_prisma" || f == "db_jdbc") e.sslmode = "verify-full";
                if (f == "db_prisma") e.schema = "public";
                if (f == "db_redis") e.db = "";
                e.scheme = f == "db_mysql"     ? "mysql"
                           : f == "db_mongodb" ? "mongodb"
                           : f == "db_redis"   ? "redis"
                                               : "postgresql";
                urls.push_back(render(ItemKind::Database, fields, format));
                expected.push_back(e);
            }
        }
    }
    ScratchDir dir;
    write_file(dir.file("reader.py"), kUrlReader);
    write_file(dir.file("urls.json"), urls.dump());
    const auto r = run_shell(std::string(ZORV_PYTHON) + " '" + dir.file("reader.py") + "' < '" +
                             dir.file("urls.json") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto parsed = nlohmann::json::parse(r.out);
    ASSERT_EQ(parsed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        const auto& p = parsed[i];
        SCOPED_TRACE(urls[i].get<std::string>());
        EXPECT_EQ(p["scheme"], e.scheme);
        EXPECT_EQ(p["host"], "db.example.com");
        EXPECT_EQ(p["port"], 6543);
        EXPECT_EQ(p["user"], e.user);
        EXPECT_EQ(p["password"], e.password);
        EXPECT_EQ(p["path"], e.db);
        EXPECT_EQ(p["sslmode"], e.sslmode);
        if (p.contains("schema")) {
            EXPECT_EQ(p["schema"], e.schema);
        }
    }
}

// Reads a Wi-Fi QR text back: fields separated by unescaped ";", values unescaped by dropping the
// backslash in front of the next character.
constexpr const char* kWifiReader = R"PY(
import json, sys
text = sys.stdin.buffer.read().decode("utf-8")
assert text.endswith("\n"), "zbarimg ends its output with a line feed"
text = text[:-1]
assert text.startswith("WIFI:")
fields, key, cur, i = {}, None, "", 5
while i < len(text):
    c = text[i]
    if c == "\\":
        cur += text[i + 1]; i += 2; continue
    if key is None and c == ":":
        key, cur = cur, ""
    elif c == ";":
        if key is not None: fields[key] = cur
        key, cur = None, ""
    else:
        cur += c
    i += 1
json.dump({"raw": text, "fields": fields}, sys.stdout)
)PY";

TEST(WifiQr, SurvivesQrencodeAndZbarimg) {
    ScratchDir dir;
    write_file(dir.file("reader.py"), kWifiReader);
    struct Case {
        std::string ssid, password, security, hidden, t;
        bool is_hidden;
    };
    const std::vector<Case> cases = {
        {"Home", "hunter22", "wpa2", "false", "WPA2", false},
        {"My;Net,with:all\\four", "p;a,s:s\\\"w'rd", "WPA", "TRUE", "WPA", true},
        {"caf\xc3\xa9 \xe2\x9c\x93", "\xf0\x9f\x94\x91 key", "", "", "WPA2", false},
        {"open", "", "NONE", "true", "nopass", true},
    };
    for (const auto& c : cases) {
        const std::string text = render(ItemKind::Wifi,
                                        {text_field("ssid", c.ssid), secret_field("password", c.password),
                                         text_field("security", c.security), text_field("hidden", c.hidden)},
                                        "wifi_qr");
        SCOPED_TRACE(text);
        write_file(dir.file("in.txt"), text);
        const auto enc =
            run_shell("qrencode -8 -o '" + dir.file("qr.png") + "' -r '" + dir.file("in.txt") + "'");
        ASSERT_EQ(enc.status, 0);
        const auto dec =
            run_shell("zbarimg --raw -q '" + dir.file("qr.png") + "' 2>/dev/null > '" + dir.file("out.txt") +
                      "' && " ZORV_PYTHON " '" + dir.file("reader.py") + "' < '" + dir.file("out.txt") + "'");
        ASSERT_EQ(dec.status, 0) << dec.out;
        const auto j = nlohmann::json::parse(dec.out);
        EXPECT_EQ(j["raw"], text);
        EXPECT_EQ(j["fields"]["T"], c.t);
        EXPECT_EQ(j["fields"]["S"], c.ssid);
        EXPECT_EQ(j["fields"]["P"], c.password);
        EXPECT_EQ(j["fields"].contains("H"), c.is_hidden);
    }
}

// Values that would run or expand something if a sourced file or a pasted command let them.
std::vector<std::string> hostile_values(const std::filesystem::path& canary_dir) {
    const std::string c = canary_dir.string();
    return {
        "$(touch " + c + "/dollar-paren)",
        "`touch " + c + "/backtick`",
        "a;touch " + c + "/semicolon",
        "x\ntouch " + c + "/newline",
        "$HOME ${PATH} $1 $$ $'x'",
        "back\\slash \\\" \\$ \\` \\\\",
        "trailing backslash \\",
        "line\\\ncontinued",
        "'single' \"double\"",
        " lead and trail ",
        "tab\there\rcr",
        "glob * ? [a] ~ ~root",
        "hist !! !x",
        "# not a comment",
        "caf\xc3\xa9 \xe2\x9c\x93",
        "",
        "plain_value-1.0,+@%",
    };
}

// Runs `script` in bash with the given text in the file `input` and returns the NUL-separated words
// that the script prints.
std::vector<std::string> bash_words(const ScratchDir& dir, const std::string& input,
                                    const std::string& script) {
    write_file(dir.file("input"), input);
    write_file(dir.file("script.sh"), script);
    const auto r =
        run_shell("cd '" + dir.path().string() +
                  "' && env -i PATH=/usr/bin:/bin HOME=/nonexistent bash --norc --noprofile script.sh");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        if (r.out[i] != '\0') continue;
        words.push_back(r.out.substr(start, i - start));
        start = i + 1;
    }
    return words;
}

void expect_no_canaries(const std::filesystem::path& canary_dir) {
    for (const auto& entry : std::filesystem::directory_iterator(canary_dir))
        ADD_FAILURE() << "the shell ran an embedded command: " << entry.path().filename();
}

TEST(ShellTexts, SourcingFormatEnvReproducesEveryValueAndRunsNothing) {
    ScratchDir dir;
    const auto canaries = dir.path() / "canaries";
    std::filesystem::create_directory(canaries);
    const auto values = hostile_values(canaries);

    std::vector<Field> fields = {
        text_field("notes", "$(touch " + canaries.string() + "/notes)\n`touch x`\r\n")};
    std::string script = "set -u\n. ./input\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string name = "V" + std::to_string(i);
        fields.push_back(i % 2 ? secret_field(name, values[i]) : text_field(name, values[i]));
        script += "printf '%s\\0' \"$" + name + "\"\n";
    }
    auto text = format_env(make_item(ItemKind::Env, std::move(fields)), "");
    ASSERT_TRUE(text);
    const auto words = bash_words(dir, std::string(text->view()), script);
    EXPECT_EQ(words, values) << text->view();
    expect_no_canaries(canaries);
}

TEST(ShellTexts, SourcingSmtpEnvReproducesEveryValue) {
    ScratchDir dir;
    const auto canaries = dir.path() / "canaries";
    std::filesystem::create_directory(canaries);
    const auto values = hostile_values(canaries);
    for (const auto& v : values) {
        const std::string text =
            render(ItemKind::EmailSmtp,
                   {text_field("outgoing_server", v), text_field("outgoing_port", "587"),
                    text_field("username", v + "u"), secret_field("password", v),
                    text_field("incoming_server", "imap"), text_field("incoming_port", v)},
                   "smtp_env");
        const auto words = bash_words(
            dir, text,
            ". ./input\nfor n in SMTP_HOST SMTP_PORT SMTP_USER SMTP_PASSWORD IMAP_HOST IMAP_PORT; do "
            "printf '%s\\0' \"${!n}\"; done\n");
        EXPECT_EQ(words, (std::vector<std::string>{v, "587", v + "u", v, "imap", v})) << text;
    }
    expect_no_canaries(canaries);
}

TEST(ShellTexts, PastedDockerLoginPassesEachValueAsOneWord) {
    ScratchDir dir;
    const auto canaries = dir.path() / "canaries";
    std::filesystem::create_directory(canaries);
    for (const auto& v : hostile_values(canaries)) {
        for (const bool with_url : {true, false}) {
            std::vector<Field> fields = {text_field("username", v + "!"), secret_field("password", v)};
            if (with_url) fields.push_back(text_field("registry_url", v.empty() ? "r" : v));
            const std::string line = render(ItemKind::Registry, std::move(fields), "registry_docker_login");
            const auto words = bash_words(dir, line, "docker() { printf '%s\\0' \"$@\"; }\n. ./input\n");
            std::vector<std::string> expected = {"login"};
            if (with_url) expected.push_back(v.empty() ? "r" : v);
            expected.insert(expected.end(), {"-u", v + "!", "-p", v});
            EXPECT_EQ(words, expected) << line;
        }
    }
    expect_no_canaries(canaries);
}

} // namespace
