// The token and key inspector: detection order and the summaries, against the real tools that make
// what users paste (ssh-keygen, argon2, htpasswd, python3-bcrypt, sha1sum/sha256sum, xxd).

#include <gtest/gtest.h>

#include <sodium.h>

#include <sstream>

#include "commands/register.hpp"
#include "support/app_fixture.hpp"
#include "test_process.hpp"
#include "tools/inspect.hpp"
#include "zorv/core/ssh_pubkey.hpp"

namespace {

using namespace zorv_app::inspect;
using zorv_core::test::read_file;
using zorv_core::test::run_shell;
using zorv_core::test::ScratchDir;

std::string b64url(std::string_view s) {
    std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.pop_back();
    return out;
}

std::string b64(std::string_view s) {
    std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

nlohmann::ordered_json summary(std::string_view text) {
    return to_json(InspectReport{0, classify(text)})["inspected"];
}

TEST(Inspect, DetectionTable) {
    const std::string hs = b64url(R"({"alg":"HS256"})");
    const std::string sig32 = b64url(std::string(32, '\x11'));
    const std::string sig16 = b64url(std::string(16, '\x22'));
    struct Case {
        std::string text;
        std::string format;
        std::string check; // a member and its JSON text, "key=json"; empty: the format alone
    };
    const std::vector<Case> cases{
        {"", "unknown", R"(hex_preview="")"},
        {" \n\t\u3000", "unknown", R"(hex_preview="")"},
        {hs + "." + b64url("{}") + "." + sig32, "jwt", "payload={}"},
        {hs + "." + b64url("{}") + "." + sig32, "jwt", R"(signature_b16=")" + std::string(32, '1') + "…\""},
        {hs + "." + b64url("{}") + "." + sig16, "jwt", R"(signature_b16=")" + std::string(32, '2') + "\""},
        {hs + "." + b64url(R"({"b":1,"a":2})") + "." + sig16, "jwt", R"(payload={"a":2,"b":1})"},
        {hs + "." + b64url("{}") + ".", "unknown", ""},
        {hs + "." + b64url("{}") + "." + sig16 + "." + sig16, "unknown", ""},
        {b64url("[1]") + "." + b64url("{}") + "." + sig16, "unknown", ""},
        {"$2b$12$" + std::string(22, 'a') + std::string(31, 'B'), "hash",
         R"(params={"cost":"12","hash":")" + std::string(31, 'B') + R"(","salt":")" + std::string(22, 'a') +
             R"(","variant":"2b"})"},
        {"$2b$12$" + std::string(53, 'a'), "hash", R"(strength="strong")"},
        {"$2a$09$" + std::string(53, 'a'), "hash", R"(strength="weak")"},
        {"$2a$09$" + std::string(53, 'a'), "hash", R"x(algorithm="bcrypt (2a)")x"},
        {"$2y$11$" + std::string(22, '.'), "hash", R"(strength="moderate")"},
        {"$2b$9$" + std::string(53, 'a'), "unknown", ""},
        {"$argon2id$v=19$m=65536,t=3,p=4$c2FsdA$aGFzaA", "hash", R"(strength="strong")"},
        {"$argon2id$v=19$m=4096,t=1,p=1$c2FsdA$aGFzaA", "hash", R"(strength="moderate")"},
        {"$argon2id$v=19$m=1024,t=3,p=1$c2FsdA$aGFzaA", "hash", R"(strength="weak")"},
        {"$argon2id$v=19$m=65536,p=4$c2FsdA$aGFzaA", "unknown", ""},
        {"$argon2id$v=19$m=65536,t=3$c2FsdA$aGFzaA", "hash",
         R"(params={"hash":"aGFzaA","iterations":"3","memory":"65536","parallelism":"?","salt":"c2FsdA","version":"19"})"},
        {"$argon2id$v=19$m=1,m=65536,t=3,x=y$c2FsdA$aGFzaA", "hash", R"(strength="strong")"},
        {"$argon2id$v=19$m=65536,t=3,p$c2FsdA$aGFzaA", "unknown", ""},
        {"$argon2i$v=19$m=65536,t=3,p=4$c2FsdA$aGFzaA", "unknown", ""},
        {std::string(40, 'A'), "hash", R"(algorithm="sha-1")"},
        {std::string(40, 'a'), "hash", R"(strength="legacy")"},
        {std::string(64, 'f'), "hash", R"(params={"encoding":"hex","length":"64"})"},
        {std::string(32, 'a'), "base64", "byte_len=24"},
        {"-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PRIVATE KEY-----\n", "unknown", ""},
        {"QUJD", "base64", R"(printable_preview="ABC")"},
        {"QUJD", "base64", "byte_len=3"},
        {"QUJ", "unknown", ""},
        {"QUJDR", "unknown", ""},
        {"Q===", "unknown", ""},
        {"QQ==", "base64", "byte_len=1"},
        {"=QQ=", "unknown", ""},
        {"QU JD\nRA==", "base64", "byte_len=4"},
        {"-_-_", "base64", "byte_len=3"},
        {"-_+/", "unknown", ""},
        {"QUJD=A", "unknown", ""},
    };
    for (const auto& c : cases) {
        const auto got = summary(c.text);
        EXPECT_EQ(got["format"], c.format) << c.text;
        if (c.check.empty()) continue;
        const auto eq = c.check.find('=');
        EXPECT_EQ(got[c.check.substr(0, eq)].dump(), c.check.substr(eq + 1)) << c.text;
    }
}

TEST(Inspect, HexdumpMatchesXxdAndMarksTruncation) {
    ScratchDir dir;
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>((i * 37) & 0xff);
    for (std::size_t n : {1u, 3u, 16u, 17u, 300u}) {
        zorv_core::test::write_file(dir.file("d"), data.substr(0, n));
        const auto xxd = run_shell("xxd '" + dir.file("d") + "'");
        ASSERT_EQ(xxd.status, 0);
        EXPECT_EQ(hexdump(data.substr(0, n), 4096), xxd.out) << n;
    }
    // Past the limit: 256 lines, then the truncation line.
    const std::string big(5000, 'x');
    const auto unknown = std::get<Unknown>(classify(big + "!"));
    std::istringstream lines(unknown.hex_preview);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);)
        all.push_back(l);
    ASSERT_EQ(all.size(), 257u);
    EXPECT_EQ(all.back(), "… (905 bytes truncated)");
}

TEST(Inspect, PrintablePreviewAndHexPrefix) {
    const auto preview = [](std::string_view s) {
        return printable_preview(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    EXPECT_EQ(preview("a\tb\nc\rd\x01\x7f"), "a\tb\nc.d..");
    EXPECT_EQ(preview("\xC2\x85é\xff"), ".é\xEF\xBF\xBD"); // U+0085 is a C1 control
    std::string long_text;
    for (int i = 0; i < 300; ++i)
        long_text += "ü";
    std::string want;
    for (int i = 0; i < 256; ++i)
        want += "ü";
    EXPECT_EQ(preview(long_text), want);
    const std::vector<std::uint8_t> sixteen(16, 0xAB), seventeen(17, 0x0F);
    EXPECT_EQ(hex_prefix16(sixteen), "abababababababababababababababab");
    EXPECT_EQ(hex_prefix16(seventeen), "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f…");
}

// Lines from ssh-keygen and hand-built security-key lines: fingerprint and size as `ssh-keygen -lf`.
TEST(Inspect, SshLinesAgreeWithSshKeygen) {
    ScratchDir dir;
    std::vector<std::string> pubs;
    const std::vector<std::string> kinds{"-t ed25519", "-t rsa -b 2048", "-t rsa -b 3072", "-t ecdsa -b 256",
                                         "-t ecdsa -b 384", "-t ecdsa -b 521"};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string f = dir.file("k" + std::to_string(i));
        ASSERT_EQ(run_shell("ssh-keygen -q " + kinds[i] + " -N '' -C 'me@host x' -f '" + f + "'").status, 0);
        pubs.push_back(f + ".pub");
    }
    // Security-key lines: the P-256 point of the ecdsa key above and an arbitrary Ed25519 key.
    const auto put = [](std::string& out, std::string_view s) {
        const auto n = static_cast<std::uint32_t>(s.size());
        out += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
        out += s;
    };
    {
        const std::string line = read_file(dir.file("k3.pub"));
        std::istringstream in(line);
        std::string type, data;
        in >> type >> data;
        const auto raw = decode_base64(data, false, true).value();
        const std::string bytes(raw.begin(), raw.end());
        const std::string point = bytes.substr(4 + 19 + 4 + 8 + 4); // type, curve name, then the point
        std::string sk;
        put(sk, "sk-ecdsa-sha2-nistp256@openssh.com");
        put(sk, "nistp256");
        put(sk, point);
        put(sk, "ssh:");
        zorv_core::test::write_file(dir.file("sk1.pub"), "sk-ecdsa-sha2-nistp256@openssh.com " + b64(sk) + " sk one\n");
        std::string ed;
        put(ed, "sk-ssh-ed25519@openssh.com");
        put(ed, std::string(32, '\x07'));
        put(ed, "ssh:");
        zorv_core::test::write_file(dir.file("sk2.pub"), "sk-ssh-ed25519@openssh.com " + b64(ed) + "\n");
        pubs.push_back(dir.file("sk1.pub"));
        pubs.push_back(dir.file("sk2.pub"));
    }
    for (const auto& pub : pubs) {
        const auto keygen = run_shell("ssh-keygen -lf '" + pub + "'");
        ASSERT_EQ(keygen.status, 0) << pub;
        std::istringstream said(keygen.out);
        std::string bits, fingerprint;
        said >> bits >> fingerprint;
        const auto got = classify(read_file(pub));
        ASSERT_TRUE(std::holds_alternative<Ssh>(got)) << read_file(pub);
        const auto& ssh = std::get<Ssh>(got);
        EXPECT_EQ(ssh.fingerprint, fingerprint) << pub;
        EXPECT_EQ(std::to_string(ssh.bits), bits) << pub;
        EXPECT_EQ(ssh.algorithm, read_file(pub).substr(0, read_file(pub).find(' ')));
    }
    EXPECT_EQ(std::get<Ssh>(classify(read_file(pubs[0]))).comment, "me@host x");
    EXPECT_EQ(std::get<Ssh>(classify(read_file(dir.file("sk2.pub")))).comment, "");

    // A blob that names another type, and a type the table does not know, are not SSH keys.
    const std::string ed_line = read_file(pubs[0]);
    const std::string data = ed_line.substr(ed_line.find(' ') + 1, ed_line.rfind(' ') - ed_line.find(' ') - 1);
    EXPECT_NE(format_name(classify("ssh-rsa " + data)), "ssh");
    std::string foo;
    put(foo, "ssh-foo");
    put(foo, std::string(32, 'k'));
    EXPECT_NE(format_name(classify("ssh-foo " + b64(foo))), "ssh");
    // A 2048-bit modulus with its leading zero byte.
    std::string rsa;
    put(rsa, "ssh-rsa");
    put(rsa, "\x01\x00\x01");
    put(rsa, std::string(1, '\0') + std::string(1, '\x80') + std::string(255, '\x01'));
    EXPECT_EQ(std::get<Ssh>(classify("ssh-rsa " + b64(rsa))).bits, 2048u);
}

TEST(Inspect, HashesFromTheRealTools) {
    struct Case {
        std::string command;
        std::string algorithm;
        std::string strength;
        std::string params; // JSON
    };
    const std::vector<Case> cases{
        {"printf password | argon2 somesalt -id -t 3 -m 16 -p 4 -e", "argon2id", "strong",
         R"({"hash":"Zh/vvW8pvLyPRkarwyqdekZFu1wFlTf4pVh/Ma2+zM0","iterations":"3","memory":"65536","parallelism":"4","salt":"c29tZXNhbHQ","version":"19"})"},
        {"printf password | argon2 somesalt -id -t 1 -m 12 -p 1 -e", "argon2id", "moderate", ""},
        {"printf password | argon2 somesalt -id -t 4 -m 10 -p 1 -e", "argon2id", "weak", ""},
        {"htpasswd -nbBC 12 user pass | cut -d: -f2", "bcrypt (2y)", "strong", ""},
        {"htpasswd -nbBC 10 user pass | cut -d: -f2", "bcrypt (2y)", "moderate", ""},
        {"/usr/bin/python3 -c 'import bcrypt; print(bcrypt.hashpw(b\"pw\", bcrypt.gensalt(rounds=9)).decode())'",
         "bcrypt (2b)", "weak", ""},
        {"printf abc | sha1sum | cut -d' ' -f1", "sha-1", "legacy", R"({"encoding":"hex","length":"40"})"},
        {"printf abc | sha256sum | cut -d' ' -f1", "sha-256", "raw", R"({"encoding":"hex","length":"64"})"},
    };
    for (const auto& c : cases) {
        const auto r = run_shell(c.command);
        ASSERT_EQ(r.status, 0) << c.command;
        const auto got = summary(trimmed(r.out));
        ASSERT_EQ(got["format"], "hash") << r.out;
        EXPECT_EQ(got["algorithm"], c.algorithm) << r.out;
        EXPECT_EQ(got["strength"], c.strength) << r.out;
        if (!c.params.empty()) {
            EXPECT_EQ(got["params"].dump(), c.params);
        }
        if (c.algorithm.starts_with("bcrypt")) {
            EXPECT_EQ(got["params"]["cost"], c.strength == "weak" ? "9" : (c.strength == "strong" ? "12" : "10"));
            EXPECT_EQ(got["params"]["salt"].get<std::string>().size(), 22u);
        }
    }
}

TEST(Inspect, CommandAnswersInWireOrder) {
    zorv_app::test_support::AppFixture fixture;
    const auto table = zorv_app::test_support::program_table();
    const std::string token = b64url(R"({"typ":"JWT","alg":"HS256"})") + "." + b64url(R"({"sub":"x"})") + "." +
                              b64url("sig");
    const auto reply = fixture.call(table, "inspect_token", R"({"text":"  )" + token + R"(\n"})");
    ASSERT_TRUE(reply && reply->resolved);
    const auto answer = nlohmann::ordered_json::parse(reply->json);
    ASSERT_EQ(answer.begin().key(), "now_unix_secs");
    EXPECT_GT(answer["now_unix_secs"].get<std::int64_t>(), 1'700'000'000);
    EXPECT_EQ(answer["inspected"].dump(),
              R"({"format":"jwt","jose":{"alg":"HS256","typ":"JWT"},"payload":{"sub":"x"},"signature_b16":"736967"})");
    const auto missing = fixture.call(table, "inspect_token", "{}");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->resolved);
}

} // namespace
