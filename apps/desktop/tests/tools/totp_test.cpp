// One-time codes as pure functions: the published RFC 6238 vectors, agreement with Debian's oathtool,
// the period arithmetic, base32 reading, the parameters of authenticator items and otpauth URIs.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "item_fixtures.hpp"
#include "test_process.hpp"
#include "tools/totp.hpp"

namespace {

using namespace zorv_app::totp;
namespace pl = zorv_core::payload;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;
using zorv_core::test::text_field;

std::vector<std::uint8_t> ascii_key(std::string_view s) {
    return {s.begin(), s.end()};
}

std::vector<std::uint8_t> decoded(std::string_view base32) {
    auto key = decode_secret(base32);
    if (!key) return {};
    return {key->begin(), key->end()};
}

std::string code_at(std::span<const std::uint8_t> key, std::int64_t t, Algorithm a, std::uint8_t digits = 6,
                    std::uint8_t period = 30) {
    auto c = zorv_app::totp::generate(key, t, a, digits, period);
    return c ? std::string(c->code.view()) : "<" + std::to_string(static_cast<int>(c.error())) + ">";
}

TEST(TotpGenerate, PublishedVectorsWithEightDigitsForAllThreeHashes) {
    // RFC 6238, Appendix B: the seed of each hash is the ASCII digits repeated to the hash's length.
    const auto sha1 = ascii_key("12345678901234567890");
    const auto sha256 = ascii_key("12345678901234567890123456789012");
    const auto sha512 = ascii_key("1234567890123456789012345678901234567890123456789012345678901234");
    struct Row {
        std::int64_t t;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(code_at(sha1, r.t, Algorithm::Sha1, 8), r.sha1) << r.t;
        EXPECT_EQ(code_at(sha256, r.t, Algorithm::Sha256, 8), r.sha256) << r.t;
        EXPECT_EQ(code_at(sha512, r.t, Algorithm::Sha512, 8), r.sha512) << r.t;
    }
    // Six digits keep the leading zero of a value below 100000.
    EXPECT_EQ(code_at(sha1, 1111111109, Algorithm::Sha1, 6), "081804");
}

TEST(TotpGenerate, AgreesWithOathtool) {
    const char* secrets[] = {
        "JBSWY3DPEHPK3PXP",
        "AD7RA2DFNRWG6LLXN5ZGYZBB",
        // 80 bytes: longer than the block of SHA-1 and SHA-256, so the key is hashed first.
        "AEBAGBAFAYDQQCIKBMGA2DQPCAIREEYUCULBOGAZDINRYHI6D4QCCIRDEQSSMJZIFEVCWLBNFYXTAMJSGM2DKNRXHA4TUOZ4HU7D6QC"
        "BIJBUIRKGI5EESSSLJRGU4T2Q",
        // 130 bytes: longer than the block of SHA-512 as well.
        "AMFBCGA7EYWTIO2CJFIFOXTFNRZXVAMIR6LJ3JFLWK44BR6O2XOOH2XR7D7QMDIUDMRCSMBXHZCUYU22MFUG65T5QSFZFGNAU6XLLP"
        "GDZLI5RX7G5X2PWAQJCALR4JJMGM5ECSCPKZOWI23SPGAIPDUVTSR2VMNYX7DM3VG34LU7B576AUGBGGRBFAXTMPKEJNJFSYDHNZ2XZA4K",
    };
    const Algorithm algorithms[] = {Algorithm::Sha1, Algorithm::Sha256, Algorithm::Sha512};
    const std::int64_t times[] = {0, 59, 1700000045, 4102444800};
    int compared = 0;
    for (const char* secret : secrets) {
        const auto key = decoded(secret);
        ASSERT_FALSE(key.empty()) << secret;
        for (const Algorithm a : algorithms) {
            for (const std::uint8_t digits : {std::uint8_t{6}, std::uint8_t{8}}) {
                for (const std::uint8_t period : {std::uint8_t{30}, std::uint8_t{60}}) {
                    for (const std::int64_t t : times) {
                        const std::string command = "/usr/bin/oathtool --totp=" + std::string(algorithm_name(a)) +
                                                    " -b -d " + std::to_string(digits) + " -s " +
                                                    std::to_string(period) + "s -N @" + std::to_string(t) +
                                                    " " + secret;
                        const auto run = zorv_core::test::run_shell(command);
                        ASSERT_EQ(run.status, 0) << command;
                        EXPECT_EQ(code_at(key, t, a, digits, period) + "\n", run.out) << command;
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 4 * 3 * 2 * 2 * 4);
}

TEST(TotpGenerate, CounterAndSecondsLeftAtPeriodEdges) {
    const auto key = ascii_key("12345678901234567890");
    const auto at = [&](std::int64_t t, std::uint8_t period = 30) {
        return zorv_app::totp::generate(key, t, Algorithm::Sha1, 6, period).value();
    };
    // 59 is still in the second window (counter 1), with one second left; 60 starts the third.
    EXPECT_EQ(at(59).code, at(30).code);
    EXPECT_EQ(at(59).expires_in, 1);
    EXPECT_NE(at(60).code, at(59).code);
    EXPECT_EQ(at(60).code, at(89).code);
    EXPECT_EQ(at(60).expires_in, 30);
    EXPECT_EQ(at(60).period, 30);
    EXPECT_EQ(at(119, 60).expires_in, 1);
    EXPECT_EQ(at(120, 60).expires_in, 60);
    EXPECT_EQ(at(120, 60).period, 60);
    // A time before 1970 is time 0: counter 0 and the whole period left.
    EXPECT_EQ(at(-1).code, at(0).code);
    EXPECT_EQ(at(-1).expires_in, 30);
    EXPECT_EQ(at(std::numeric_limits<std::int64_t>::min()).expires_in, 30);
    EXPECT_EQ(seconds_left(-5, 60), 60);
}

TEST(TotpGenerate, RefusesUnsupportedParametersBeforeAnEmptyKey) {
    const auto key = ascii_key("12345678901234567890");
    const std::vector<std::uint8_t> empty;
    EXPECT_EQ(zorv_app::totp::generate(key, 0, Algorithm::Sha1, 7, 30).error(), TotpError::Unsupported);
    EXPECT_EQ(zorv_app::totp::generate(key, 0, Algorithm::Sha1, 6, 45).error(), TotpError::Unsupported);
    EXPECT_EQ(zorv_app::totp::generate(empty, 0, Algorithm::Sha1, 0, 30).error(), TotpError::Unsupported);
    EXPECT_EQ(zorv_app::totp::generate(empty, 0, Algorithm::Sha1, 6, 30).error(), TotpError::InvalidSecret);
}

TEST(TotpBase32, DecodeSecretTable) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes; // none: refused
    };
    const Case cases[] = {
        {"MZXW6YTBOI", "foobar"},
        {"mzxw6ytboi", "foobar"},
        {"MZXW 6YT\tBOI\r\n", "foobar"},
        {"MZXW6===", "foo"},
        {"MZXW6=====  =", "foo"}, // the amount of padding is not checked
        {"MZXW6=A", std::nullopt},  // a symbol after padding
        {"MZXW1", std::nullopt},    // 0, 1, 8 and 9 are not in the alphabet
        {"MZXW8", std::nullopt},
        {"MZ\vXW", std::nullopt}, // vertical tab is not skipped
        {"", std::nullopt},
        {"====", std::nullopt},
        {" \t", std::nullopt},
        {"M", ""}, // one symbol: five bits, no byte
        {"MZ", "f"},
    };
    for (const Case& c : cases) {
        const auto got = decode_secret(c.text);
        ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
        }
    }
    // The empty key of a single symbol is accepted here and refused by generation.
    EXPECT_EQ(zorv_app::totp::generate(*decode_secret("M"), 0, Algorithm::Sha1, 6, 30).error(),
              TotpError::InvalidSecret);
}

TEST(TotpParameters, AlgorithmDigitsAndPeriodTexts) {
    EXPECT_EQ(parse_algorithm("SHA1"), Algorithm::Sha1);
    EXPECT_EQ(parse_algorithm(" sha-1\t"), Algorithm::Sha1);
    EXPECT_EQ(parse_algorithm("Sha256"), Algorithm::Sha256);
    EXPECT_EQ(parse_algorithm("\u00a0SHA-256\u3000"), Algorithm::Sha256); // Unicode white space trims
    EXPECT_EQ(parse_algorithm("sha512"), Algorithm::Sha512);
    EXPECT_EQ(parse_algorithm("SHA-512"), Algorithm::Sha512);
    for (const char* bad : {"", " ", "SHA 1", "SHA384", "MD5", "SHA_256", "sha-1x"}) {
        EXPECT_EQ(parse_algorithm(bad).error(), TotpError::Unsupported) << bad;
    }
    EXPECT_EQ(parse_digits(" 6 "), 6);
    EXPECT_EQ(parse_digits("8"), 8);
    EXPECT_EQ(parse_period("30"), 30);
    EXPECT_EQ(parse_period("\t60\n"), 60);
    for (const char* bad : {"06", "+6", "7", "", "6.0", "eight"}) {
        EXPECT_EQ(parse_digits(bad).error(), TotpError::Unsupported) << bad;
    }
    for (const char* bad : {"+30", "45", "030", "", "30s", "3 0"}) {
        EXPECT_EQ(parse_period(bad).error(), TotpError::Unsupported) << bad;
    }
}

TEST(TotpItems, ParametersOfAuthenticatorItems) {
    using Kind = pl::ItemKind;
    const auto item = [](std::vector<pl::Field> fields, Kind kind = Kind::Authenticator) {
        return make_item(kind, std::move(fields), "auth", 1);
    };
    // Absent fields give SHA-1, 6 digits, 30 seconds; the key is the decoded base32.
    const auto plain = from_item(item({secret_field("secret", "mzxw 6ytb oi==")})).value();
    EXPECT_EQ(std::string(plain.secret.begin(), plain.secret.end()), "foobar");
    EXPECT_EQ(plain.algorithm, Algorithm::Sha1);
    EXPECT_EQ(plain.digits, 6);
    EXPECT_EQ(plain.period, 30);

    // A field of a read name but of another value kind is passed over; the first of the right kind
    // counts.
    const auto full = from_item(item({text_field("secret", "not the key"), secret_field("secret", "MZXW6"),
                                      secret_field("secret", "!!"), secret_field("algorithm", "MD5"),
                                      text_field("algorithm", " sha-512 "), text_field("algorithm", "bad"),
                                      text_field("digits", "8"), text_field("period", "60")}))
                          .value();
    EXPECT_EQ(std::string(full.secret.begin(), full.secret.end()), "foo");
    EXPECT_EQ(full.algorithm, Algorithm::Sha512);
    EXPECT_EQ(full.digits, 8);
    EXPECT_EQ(full.period, 60);

    struct Refused {
        const char* what;
        pl::ItemWire item;
        TotpError error;
    };
    const Refused refused[] = {
        {"login", item({secret_field("secret", "MZXW6")}, Kind::Login), TotpError::NotAuthenticator},
        {"no secret", item({text_field("digits", "6")}), TotpError::InvalidSecret},
        {"text secret only", item({text_field("secret", "MZXW6")}), TotpError::InvalidSecret},
        {"bad base32", item({secret_field("secret", "MZXW0")}), TotpError::InvalidSecret},
        {"padding only", item({secret_field("secret", "==")}), TotpError::InvalidSecret},
        {"digits 7", item({secret_field("secret", "MZXW6"), text_field("digits", "7")}),
         TotpError::Unsupported},
        {"period 45", item({secret_field("secret", "MZXW6"), text_field("period", "45")}),
         TotpError::Unsupported},
        {"empty algorithm", item({secret_field("secret", "MZXW6"), text_field("algorithm", "")}),
         TotpError::Unsupported},
    };
    ParamsReader reader;
    for (const Refused& r : refused) {
        EXPECT_EQ(from_item(r.item).error(), r.error) << r.what;
        EXPECT_FALSE(reader.readable(r.item)) << r.what;
    }
    EXPECT_TRUE(reader.readable(item({secret_field("secret", "MZXW6")})));

    // The period is read without the secret: a bad secret does not matter, a bad period does.
    EXPECT_EQ(period_of(item({secret_field("secret", "!!"), text_field("period", " 60 ")})), 60);
    EXPECT_EQ(period_of(item({})), 30);
    EXPECT_EQ(period_of(item({secret_field("secret", "MZXW6"), text_field("period", "45")})).error(),
              TotpError::Unsupported);
    EXPECT_EQ(period_of(item({text_field("period", "30")}, Kind::Note)).error(), TotpError::NotAuthenticator);
}

TEST(TotpOtpauth, AcceptedUris) {
    struct Case {
        const char* uri;
        const char* issuer;
        const char* account;
        const char* secret;
        Algorithm algorithm;
        int digits;
        int period;
    };
    const Case cases[] = {
        // Query issuer wins over the label's prefix; the secret loses the space, the "=" and its case.
        {"otpauth://totp/ACME%20Co:alice?secret=mzxw%206ytb=&issuer=Other", "Other", "alice", "MZXW6YTB",
         Algorithm::Sha1, 6, 30},
        {"otpauth://totp/ACME%20Co:alice?secret=mzxw%206ytb=", "ACME Co", "alice", "MZXW6YTB", Algorithm::Sha1, 6,
         30},
        {"otpauth://totp/alice?secret=JBSWY3DPEHPK3PXP", "", "alice", "JBSWY3DPEHPK3PXP", Algorithm::Sha1, 6,
         30},
        // The type in any ASCII case; keys in any ASCII case, the first of each counts.
        {"otpauth://TOTP/a?SECRET=JBSWY3DP&Secret=!!&Period=60&period=45&DIGITS=8&Algorithm=sha-256", "", "a",
         "JBSWY3DP", Algorithm::Sha256, 8, 60},
        // "+" is a space in query values only; an encoded ":" splits the label; sides are trimmed.
        {"  otpauth://totp/Big+Bank%3A%20bob%20?issuer=Big+Bank&secret=JBSWY3DP&&algorithm=SHA512\n", "Big Bank",
         "bob", "JBSWY3DP", Algorithm::Sha512, 6, 30},
        {"otpauth://totp/Big+Bank:bob?secret=JBSWY3DP", "Big+Bank", "bob", "JBSWY3DP", Algorithm::Sha1, 6, 30},
        // An empty issuer parameter still wins; the issuer value is not trimmed.
        {"otpauth://totp/Corp:bob?issuer=&secret=JBSWY3DP", "", "bob", "JBSWY3DP", Algorithm::Sha1, 6, 30},
        {"otpauth://totp/Corp:bob?issuer=%20X%20&secret=JBSWY3DP", " X ", "bob", "JBSWY3DP", Algorithm::Sha1, 6,
         30},
        // Unicode white space inside the secret is dropped; UTF-8 in the label is kept.
        {"otpauth://totp/%C3%A9t%C3%A9?secret=JBSW%E2%80%83Y3DP", "", "\xc3\xa9t\xc3\xa9", "JBSWY3DP",
         Algorithm::Sha1, 6, 30},
    };
    for (const Case& c : cases) {
        const auto got = parse_otpauth(c.uri);
        ASSERT_TRUE(got.has_value()) << c.uri;
        EXPECT_EQ(got->issuer, c.issuer) << c.uri;
        EXPECT_EQ(got->account_name, c.account) << c.uri;
        EXPECT_EQ(got->secret.view(), c.secret) << c.uri;
        EXPECT_EQ(got->algorithm, c.algorithm) << c.uri;
        EXPECT_EQ(got->digits, c.digits) << c.uri;
        EXPECT_EQ(got->period, c.period) << c.uri;
    }
}

TEST(TotpOtpauth, RefusedUris) {
    struct Case {
        const char* uri;
        TotpError error;
    };
    const Case cases[] = {
        {"OTPAUTH://totp/a?secret=JBSWY3DP", TotpError::InvalidUri},
        {"otpauth://hotp/a?secret=JBSWY3DP", TotpError::InvalidUri},
        {"otpauth://totpx/a?secret=JBSWY3DP", TotpError::InvalidUri},
        {"otpauth://totp", TotpError::InvalidUri},
        {"otpauth://totp/a", TotpError::InvalidUri},                 // no query
        {"otpauth://totp/a?issuer=x", TotpError::InvalidUri},        // no secret
        {"otpauth://totp/a%4?secret=JBSWY3DP", TotpError::InvalidUri},
        {"otpauth://totp/a%zz?secret=JBSWY3DP", TotpError::InvalidUri},
        {"otpauth://totp/a%?secret=JBSWY3DP", TotpError::InvalidUri},
        {"otpauth://totp/a%ff?secret=JBSWY3DP", TotpError::InvalidUri}, // not UTF-8
        {"otpauth://totp/a?secret=JBSWY3DP&x=%g1", TotpError::InvalidUri},
        {"otpauth://totp/:?secret=JBSWY3DP", TotpError::InvalidUri},    // empty account name
        {"otpauth://totp/Corp:%20?secret=JBSWY3DP", TotpError::InvalidUri},
        {"otpauth://totp/a?secret=JBSWY3D0", TotpError::InvalidSecret},
        {"otpauth://totp/a?secret=JBSWY3D1", TotpError::InvalidSecret},
        {"otpauth://totp/a?secret=JBSWY3D8", TotpError::InvalidSecret},
        {"otpauth://totp/a?secret=JBSWY3D9", TotpError::InvalidSecret},
        {"otpauth://totp/a?secret=%3D%3D", TotpError::InvalidSecret},
        {"otpauth://totp/a?secret=", TotpError::InvalidSecret},
        {"otpauth://totp/a?secret=JBSWY3DP&digits=7", TotpError::Unsupported},
        {"otpauth://totp/a?secret=JBSWY3DP&period=45", TotpError::Unsupported},
        {"otpauth://totp/a?secret=JBSWY3DP&algorithm=MD5", TotpError::Unsupported},
    };
    for (const Case& c : cases) {
        const auto got = parse_otpauth(c.uri);
        ASSERT_FALSE(got.has_value()) << c.uri;
        EXPECT_EQ(got.error(), c.error) << c.uri;
    }
}

} // namespace
