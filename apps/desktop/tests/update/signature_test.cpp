// Release signatures against Debian's minisign: key and signature texts it writes parse, its
// signatures (hashed and legacy) verify over the file and over the trusted comment, and every
// tampering is refused.

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>

#include "test_process.hpp"
#include "update/signature.hpp"

namespace zorv_app::update {
namespace {

using zorv_core::test::read_file;
using zorv_core::test::run_shell;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

class MinisignPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        for (const char* name : {"a", "b"}) {
            const std::string cmd = "minisign -G -W -p " + dir.file(std::string(name) + ".pub") + " -s " +
                                    dir.file(std::string(name) + ".key") + " >/dev/null 2>&1";
            ASSERT_EQ(run_shell(cmd).status, 0) << "minisign -G";
        }
        package = std::string("\x7f" "ELF fake package\n", 18) + std::string(300000, 'z');
        write_file(dir.file("pkg"), package);
    }
    // Signs the package with key `who`; `legacy` makes a signature over the bytes themselves.
    std::string sign(const std::string& who, const std::string& comment, bool legacy = false) {
        const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + dir.file(who + ".key") +
                                " -m " + dir.file("pkg") + " -x " + dir.file("pkg.sig") + " -t '" + comment +
                                "' >/dev/null 2>&1";
        EXPECT_EQ(run_shell(cmd).status, 0) << "minisign -S";
        return read_file(dir.file("pkg.sig"));
    }
    PublicKey key(const std::string& who) {
        auto k = decode_public_key(base64(read_file(dir.file(who + ".pub"))));
        EXPECT_TRUE(k.has_value());
        return k.value_or(PublicKey{});
    }
    ScratchDir dir;
    std::string package;
};

TEST_F(MinisignPeer, HashedAndLegacySignaturesVerify) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "hashed");
        const std::string text = sign("a", "zorv 1.0.2 linux-x86_64", legacy);
        const auto sig = decode_signature(base64(text));
        ASSERT_TRUE(sig.has_value());
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_EQ(sig->trusted_comment, "zorv 1.0.2 linux-x86_64");
        EXPECT_TRUE(verify_file(key("a"), *sig, dir.file("pkg")).has_value());
        EXPECT_TRUE(verify(key("a"), *sig,
                           std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()))
                        .has_value());
        // The hash taken while the package arrives, in uneven slices of its bytes.
        PackageHash streamed;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(package.data());
        for (std::size_t at = 0; at < package.size(); at += 7777) {
            streamed.update(std::span(bytes + at, std::min<std::size_t>(7777, package.size() - at)));
        }
        const auto hash = streamed.final();
        EXPECT_EQ(verify_hashed(key("a"), *sig, hash).has_value(), !legacy);
        auto wrong = hash;
        wrong[0] ^= 1;
        EXPECT_FALSE(verify_hashed(key("a"), *sig, wrong).has_value());
    }
}

TEST_F(MinisignPeer, TamperingIsRefused) {
    const std::string text = sign("a", "zorv 1.0.2 linux-x86_64");
    const auto sig = parse_signature_text(text);
    ASSERT_TRUE(sig.has_value());

    // A flipped package byte.
    std::string flipped = package;
    flipped[1000] ^= 0x01;
    write_file(dir.file("flipped"), flipped);
    EXPECT_EQ(verify_file(key("a"), *sig, dir.file("flipped")).error(), SignatureError::Invalid);

    // Another key: its id differs; with the id forged, the signature itself fails.
    EXPECT_EQ(verify_file(key("b"), *sig, dir.file("pkg")).error(), SignatureError::KeyMismatch);
    PublicKey forged = key("b");
    forged.key_id = key("a").key_id;
    EXPECT_EQ(verify_file(forged, *sig, dir.file("pkg")).error(), SignatureError::Invalid);

    // A trusted comment edited after signing.
    auto edited = *sig;
    edited.trusted_comment = "zorv 9.9.9 linux-x86_64";
    EXPECT_EQ(verify_file(key("a"), edited, dir.file("pkg")).error(), SignatureError::Invalid);

    // The hashed/plain marker switched.
    auto switched = *sig;
    switched.prehashed = false;
    EXPECT_EQ(verify_file(key("a"), switched, dir.file("pkg")).error(), SignatureError::Invalid);

    EXPECT_EQ(verify_file(key("a"), *sig, dir.file("missing")).error(), SignatureError::Unreadable);
}

TEST_F(MinisignPeer, OurVerdictMatchesMinisignVerify) {
    // The independent verifier agrees on the good file and on the flipped one.
    const std::string text = sign("a", "zorv 1.0.2 linux-x86_64");
    const auto verify_cmd = [&](const std::string& file) {
        return run_shell("minisign -V -q -p " + dir.file("a.pub") + " -x " + dir.file("pkg.sig") + " -m " + file +
                         " >/dev/null 2>&1")
                   .status == 0;
    };
    std::string flipped = package;
    flipped.back() ^= 0x40;
    write_file(dir.file("flipped"), flipped);
    const auto sig = parse_signature_text(text);
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(verify_cmd(dir.file("pkg")));
    EXPECT_TRUE(verify_file(key("a"), *sig, dir.file("pkg")).has_value());
    EXPECT_FALSE(verify_cmd(dir.file("flipped")));
    EXPECT_FALSE(verify_file(key("a"), *sig, dir.file("flipped")).has_value());
}

TEST(SignatureText, MalformedTexts) {
    const std::string first = base64(std::string("ED") + std::string(8, 'k') + std::string(64, 's'));
    const std::string global = base64(std::string(64, 'g'));
    struct Case {
        const char* name;
        std::string text;
        SignatureError error;
    } cases[] = {
        {"three lines", "untrusted comment: x\n" + first + "\ntrusted comment: t\n", SignatureError::Malformed},
        {"five lines", "untrusted comment: x\n" + first + "\ntrusted comment: t\n" + global + "\nmore\n",
         SignatureError::Malformed},
        {"no untrusted prefix", "comment: x\n" + first + "\ntrusted comment: t\n" + global, SignatureError::Malformed},
        {"no trusted prefix", "untrusted comment: x\n" + first + "\ntrusted: t\n" + global, SignatureError::Malformed},
        {"short signature line", "untrusted comment: x\n" + base64("EDshort") + "\ntrusted comment: t\n" + global,
         SignatureError::Malformed},
        {"signature line not base64", "untrusted comment: x\n!!!!\ntrusted comment: t\n" + global,
         SignatureError::Malformed},
        {"unknown algorithm",
         "untrusted comment: x\n" + base64(std::string("XX") + std::string(72, 'k')) + "\ntrusted comment: t\n" + global,
         SignatureError::Algorithm},
        {"not UTF-8", "untrusted comment: \xff\n" + first + "\ntrusted comment: t\n" + global, SignatureError::NotUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_signature_text(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error);
    }
    // CRLF line ends and a missing final break are fine.
    const auto ok = parse_signature_text("untrusted comment: x\r\n" + first + "\r\ntrusted comment: t t\r\n" + global);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->trusted_comment, "t t");
    EXPECT_EQ(decode_signature("not base64!").error(), SignatureError::Base64);
    EXPECT_EQ(decode_public_key(base64("untrusted comment: k\n" + base64("Ed" + std::string(8, 'i')))).error(),
              SignatureError::Malformed);
}

} // namespace
} // namespace zorv_app::update
