// The JSON Web Token tool: the RFC examples, small-order Ed25519 points, the order of the status
// checks, and PyJWT (python3-jwt) as an independent signer and verifier.

#include <gtest/gtest.h>

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "commands/register.hpp"
#include "support/app_fixture.hpp"
#include "support/work_meter.hpp"
#include "test_process.hpp"
#include "tools/jwt.hpp"

namespace {

using namespace zorv_app::jwt;
using zorv_core::test::read_file;
using zorv_core::test::run_shell;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

std::string enc(std::string_view s) {
    return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
std::string hex_bytes(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// RFC 7515 A.1.
const std::string kHsToken = "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9"
                             ".eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ"
                             ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const std::string kHsK = "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow";
// RFC 8037 A.4.
const std::string kEdToken = "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc"
                             ".hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg";
const std::string kEdD = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
const std::string kEdX = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";

// The RFC 8037 key as PKCS #8 and SubjectPublicKeyInfo PEM, written by `openssl pkey`.
struct OpensslPems {
    std::string private_pem;
    std::string public_pem;
};
OpensslPems rfc_key_pems(const ScratchDir& dir) {
    const auto seed = base64url_decode(kEdD).value();
    std::string der = hex_bytes("302e020100300506032b657004220420");
    der.append(seed.begin(), seed.end());
    write_file(dir.file("k.der"), der);
    EXPECT_EQ(run_shell("openssl pkey -inform DER -in '" + dir.file("k.der") + "' -out '" + dir.file("k.pem") + "'").status, 0);
    EXPECT_EQ(run_shell("openssl pkey -in '" + dir.file("k.pem") + "' -pubout -out '" + dir.file("p.pem") + "'").status, 0);
    return {read_file(dir.file("k.pem")), read_file(dir.file("p.pem"))};
}

TEST(Jwt, RfcExamplesVerifyWithEveryKeyForm) {
    ScratchDir dir;
    const auto pems = rfc_key_pems(dir);
    ASSERT_NE(pems.public_pem.find("BEGIN PUBLIC KEY"), std::string::npos);
    struct Case {
        std::string token, key, format;
        bool b64url;
    };
    const std::vector<Case> cases{
        {kHsToken, R"({"kty":"oct","k":")" + kHsK + R"("})", "jwk", false},
        {kHsToken, kHsK, "secret", true},
        {kEdToken, R"({"kty":"OKP","crv":"Ed25519","d":")" + kEdD + R"(","x":")" + kEdX + R"("})", "jwk", false},
        {kEdToken, R"( {"kty":"OKP","crv":"Ed25519","x":")" + kEdX + R"("} )", "jwk", false},
        {kEdToken, pems.private_pem, "pem", false},
        {kEdToken, pems.public_pem, "pem", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify(c.token, c.key, c.format, c.b64url).status, "valid") << c.key;
    EXPECT_EQ(verify(kEdToken, pems.public_pem, "pem", false).algorithm, "EdDSA");
    // One changed byte of the signed input.
    EXPECT_EQ(verify("eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmx" + kEdToken.substr(kEdToken.rfind('.')),
                     pems.public_pem, "pem", false)
                  .status,
              "invalid");
}

TEST(Jwt, SmallOrderKeysAndRValuesAreInvalid) {
    const std::string identity = hex_bytes("0100000000000000000000000000000000000000000000000000000000000000");
    const std::string order8 = hex_bytes("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
    const std::string input = enc(R"({"alg":"EdDSA"})") + "." + enc(R"({"sub":"x"})");
    // R the identity and S zero: "verifies" for a small-order key under a lax check, for any message.
    const std::string lax_sig = identity + std::string(32, '\0');
    for (const auto& pk : {identity, order8}) {
        const std::string jwk = R"({"kty":"OKP","crv":"Ed25519","x":")" + enc(pk) + R"("})";
        EXPECT_EQ(verify(input + "." + enc(lax_sig), jwk, "jwk", false).status, "invalid");
    }
    // A sound key with a small-order R.
    const std::string good_x = R"({"kty":"OKP","crv":"Ed25519","x":")" + kEdX + R"("})";
    EXPECT_EQ(verify(input + "." + enc(order8 + std::string(32, '\0')), good_x, "jwk", false).status, "invalid");
    EXPECT_EQ(verify(input + "." + enc(std::string(63, 'x')), good_x, "jwk", false).status, "invalid");
}

TEST(Jwt, StatusOrderOfVerify) {
    const std::string hs = enc(R"({"alg":"HS256"})") + "." + enc("{}");
    const std::string none = enc(R"({"alg":"none"})") + "." + enc("{}") + ".c2ln";
    const auto mac = hmac_sign(HmacAlg::HS256, std::vector<std::uint8_t>{'k'},
                               std::span(reinterpret_cast<const std::uint8_t*>(hs.data()), hs.size()));
    ASSERT_EQ(mac.size(), 32u);
    const std::string signed_hs = hs + "." + base64url_encode(mac);
    struct Case {
        std::string token, key, format;
        bool b64url;
        VerifyOutcome want;
    };
    const std::vector<Case> cases{
        {signed_hs, "k", "secret", false, {"valid", "HS256"}},
        {"  " + signed_hs + "\n", "k", "secret", false, {"valid", "HS256"}},
        {signed_hs, "k ", "secret", false, {"invalid", "HS256"}}, // the space is part of the secret
        {signed_hs, "aw", "secret", true, {"valid", "HS256"}},    // "k" in base64url
        {none, "k", "secret", false, {"unsupported", "none"}},
        {none, " ", "secret", false, {"need_key", "none"}},
        {hs + ".", "k", "secret", false, {"malformed", "HS256"}},
        {hs + ".!!", "k", "secret", false, {"malformed", "HS256"}},
        {hs, "k", "secret", false, {"malformed", ""}},
        {"." + enc("{}") + ".c2ln", "k", "secret", false, {"malformed", ""}},
        {enc("[1]") + "." + enc("{}") + ".c2ln", "k", "secret", false, {"malformed", ""}},
        {enc(R"({"alg":"hs256"})") + "." + enc("{}") + ".c2ln", "k", "secret", false, {"unsupported", "hs256"}},
        {enc(R"({"alg":7})") + "." + enc("{}") + ".c2ln", "k", "secret", false, {"unsupported", ""}},
        {signed_hs, R"({"kty":"oct"})", "jwk", false, {"invalid", "HS256"}},
        {signed_hs, R"({"kty":"oct","k":"aw","k":"aw"})", "jwk", false, {"invalid", "HS256"}},
        {signed_hs, R"({"kty":"oct","k":"aw"} x)", "jwk", false, {"invalid", "HS256"}},
        {signed_hs, R"({"kty":"oct","k":"aw"})", "jwk", false, {"valid", "HS256"}},
        {signed_hs, R"({"kty":"OKP","crv":"Ed25519","x":")" + kEdX + R"("})", "jwk", false, {"invalid", "HS256"}},
        {kEdToken, "secret", "secret", false, {"invalid", "EdDSA"}},
        {kEdToken, "-----BEGIN PUBLIC KEY-----\nMAA=\n-----END PUBLIC KEY-----", "pem", false, {"invalid", "EdDSA"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify(c.token, c.key, c.format, c.b64url), c.want) << c.token << " / " << c.key;
    }
}

TEST(Jwt, EncodeStatusesAndCanonicalHeader) {
    struct Case {
        std::string header, payload, key, format;
        std::string status, algorithm;
    };
    const std::string ed_public = R"({"kty":"OKP","crv":"Ed25519","x":")" + kEdX + R"("})";
    const std::vector<Case> cases{
        {R"({"alg":"HS256"})", "[]", "k", "secret", "invalid_json", ""},
        {"nope", "{}", "k", "secret", "invalid_json", ""},
        {R"({"typ":"JWT"})", "{}", "k", "secret", "unsupported", ""},
        {R"({"alg":"RS256"})", "{}", "", "secret", "unsupported", "RS256"},
        {R"({"alg":"HS256"})", "{}", "  ", "secret", "need_key", "HS256"},
        {R"({"alg":"HS256"})", "{}", R"({"kty":"oct"})", "jwk", "bad_key", "HS256"},
        {R"({"alg":"HS256"})", "{}", R"({"kty":"oct","k":"a","k":"b"})", "jwk", "bad_key", "HS256"},
        {R"({"alg":"HS256"})", "{}", ed_public, "jwk", "bad_key", "HS256"},
        {R"({"alg":"EdDSA"})", "{}", ed_public, "jwk", "bad_key", "EdDSA"},
        {R"({"alg":"EdDSA"})", "{}", "raw", "secret", "bad_key", "EdDSA"},
        {R"({"alg":"HS256"})", "{}", "k", "secret", "ok", "HS256"},
    };
    for (const auto& c : cases) {
        const auto got = encode(c.header, c.payload, c.key, c.format, false);
        EXPECT_EQ(got.status, c.status) << c.header << c.payload << c.key;
        EXPECT_EQ(got.algorithm, c.algorithm) << c.header;
        EXPECT_EQ(got.token.empty(), c.status != "ok");
    }
    const auto made = encode(R"({"typ":"JWT", "alg":"HS256"})", R"({ "b": 1, "a": [true, null] })", "k", "secret", false);
    const std::string token(made.token.view());
    EXPECT_TRUE(token.starts_with(enc(R"({"alg":"HS256","typ":"JWT"})") + "." + enc(R"({"a":[true,null],"b":1})") + "."))
        << token;
    EXPECT_EQ(verify(token, "k", "secret", false).status, "valid");
    const auto plain = encode(R"({"alg":"HS256"})", "{}", "k", "secret", false);
    EXPECT_TRUE(std::string(plain.token.view()).starts_with(enc(R"({"alg":"HS256"})") + "." + enc("{}") + "."));
}

// PyJWT signs, we verify; we sign, PyJWT verifies.
TEST(Jwt, PyJwtAgreesBothWays) {
    ScratchDir dir;
    write_file(dir.file("sign.py"), R"(import json, sys, jwt
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization as s
seed = bytes(range(1, 33))
sk = Ed25519PrivateKey.from_private_bytes(seed)
pem = sk.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.NoEncryption()).decode()
pub = sk.public_key().public_bytes(s.Encoding.PEM, s.PublicFormat.SubjectPublicKeyInfo).decode()
claims = {"sub": "zorv", "n": 5, "nested": {"z": 1, "a": "\u00e9"}}
out = [{"alg": a, "token": jwt.encode(claims, "shared-secret-" + a, algorithm=a), "key": "shared-secret-" + a,
        "format": "secret"} for a in ("HS256", "HS384", "HS512")]
out.append({"alg": "EdDSA", "token": jwt.encode(claims, sk, algorithm="EdDSA"), "key": pem, "format": "pem"})
out.append({"alg": "EdDSA", "token": jwt.encode(claims, sk, algorithm="EdDSA"), "key": pub, "format": "pem"})
json.dump({"tokens": out, "private_pem": pem, "public_pem": pub}, sys.stdout)
)");
    const auto signed_out = run_shell("/usr/bin/python3 '" + dir.file("sign.py") + "'");
    ASSERT_EQ(signed_out.status, 0);
    const auto made = nlohmann::json::parse(signed_out.out);
    for (const auto& t : made["tokens"]) {
        const auto got = verify(t["token"].get<std::string>(), t["key"].get<std::string>(),
                                t["format"].get<std::string>(), false);
        EXPECT_EQ(got.status, "valid") << t.dump();
        EXPECT_EQ(got.algorithm, t["alg"]);
    }

    nlohmann::json ours = nlohmann::json::array();
    for (const char* alg : {"HS256", "HS384", "HS512", "EdDSA"}) {
        const bool ed = std::string_view(alg) == "EdDSA";
        const std::string key = ed ? made["private_pem"].get<std::string>() : std::string("our-secret-") + alg;
        const auto e = encode(R"({"alg":")" + std::string(alg) + R"(","typ":"JWT"})",
                              R"({"sub":"zorv","iat":1700000000,"list":[1,2]})", key, ed ? "pem" : "secret", false);
        ASSERT_EQ(e.status, "ok") << alg;
        ours.push_back({{"alg", alg}, {"token", std::string(e.token.view())}, {"key", ed ? "" : key}});
    }
    write_file(dir.file("tokens.json"), ours.dump());
    write_file(dir.file("check.py"), R"(import json, sys, jwt
from cryptography.hazmat.primitives import serialization as s
pub = s.load_pem_public_key(sys.argv[2].encode())
for t in json.load(open(sys.argv[1])):
    key = pub if t["alg"] == "EdDSA" else t["key"]
    claims = jwt.decode(t["token"], key, algorithms=[t["alg"]])
    assert claims == {"sub": "zorv", "iat": 1700000000, "list": [1, 2]}, claims
    print(t["alg"], "ok")
)");
    const auto checked = run_shell("/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file("tokens.json") +
                                   "' \"$(cat <<'PEM'\n" + made["public_pem"].get<std::string>() + "PEM\n)\"");
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "HS256 ok\nHS384 ok\nHS512 ok\nEdDSA ok\n");
}

TEST(Jwt, CommandsAnswerStatusRecords) {
    zorv_app::test_support::AppFixture fixture;
    const auto table = zorv_app::test_support::program_table();
    const auto v = fixture.call(table, "verify_jwt",
                                nlohmann::json{{"token", kHsToken}, {"key", kHsK}, {"keyFormat", "secret"},
                                               {"secretB64url", true}}
                                    .dump());
    ASSERT_TRUE(v && v->resolved);
    EXPECT_EQ(v->json, R"({"status":"valid","algorithm":"HS256"})");
    const auto e = fixture.call(table, "encode_jwt",
                                R"({"jose":"{\"alg\":\"HS256\"}","payload":"{}","key":"k","keyFormat":"secret","secretB64url":false})");
    ASSERT_TRUE(e && e->resolved);
    const auto answer = nlohmann::ordered_json::parse(e->json);
    EXPECT_EQ(answer.begin().key(), "status");
    EXPECT_EQ(answer["status"], "ok");
    EXPECT_EQ(verify(answer["token"].get<std::string>(), "k", "secret", false).status, "valid");
    const auto missing = fixture.call(table, "verify_jwt", R"({"token":"x","key":"k","keyFormat":"secret"})");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->resolved);
}

} // namespace

namespace {

// A JWK of `members` members besides its key: "m0": 0, "m1": 0...
std::string jwk_of_members(std::size_t members) {
    std::string jwk = R"({"kty":"oct","k":"c2VjcmV0")";
    for (std::size_t n = 0; n < members; ++n) jwk += ",\"m" + std::to_string(n) + "\":0";
    return jwk + "}";
}

} // namespace

// A key of tens of thousands of members is checked for repeats in time that grows with its size: four
// times the members cost about four times the processor time (with a generous margin), where a search
// over the members already seen for each new one cost sixteen. A repeat among them is still refused.
TEST(Jwt, JwkMemberCheckGrowsLinearly) {
    using zorv_app::test_support::measure_in_child;
    constexpr std::size_t SMALL = 8'192;
    const auto cost = [](std::size_t members) {
        const std::string jwk = jwk_of_members(members);
        return measure_in_child([&jwk] { return parse_key(jwk, "jwk", false) ? std::string("key") : std::string("refused"); });
    };
    const auto small = cost(SMALL);
    const auto large = cost(4 * SMALL);
    EXPECT_EQ(small.answer, "key");
    EXPECT_EQ(large.answer, "key");
    EXPECT_LE(large.cpu_seconds, 8.0 * small.cpu_seconds + 0.03)
        << small.cpu_seconds << " s for " << SMALL << " members, " << large.cpu_seconds << " s for four times as many";

    std::string repeated = jwk_of_members(4 * SMALL);
    repeated.insert(repeated.size() - 1, ",\"m17\":1");
    EXPECT_EQ(parse_key(repeated, "jwk", false).error(), KeyError::Json);
}
