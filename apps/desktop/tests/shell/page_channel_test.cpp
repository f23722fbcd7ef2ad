// The page's sealed channel against an independent page: python3-cryptography does the page's part
// (P-256, HKDF-SHA-256 over both points, AES-256-GCM with "page" and "program" as associated data), as
// WebKit's WebCrypto does for the real page.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "shell/page_channel.hpp"
#include "test_process.hpp"

namespace zorv_app::shell::page_channel {
namespace {

using zorv_core::test::run_shell;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

constexpr const char* kPage = R"PY(
import base64, os, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

mode, folder = sys.argv[1], sys.argv[2]
pem = os.path.join(folder, "page.pem")
if mode == "keygen":
    key = ec.generate_private_key(ec.SECP256R1())
    open(pem, "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                            serialization.NoEncryption()))
    point = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    print(base64.b64encode(point).decode())
    sys.exit(0)
key = serialization.load_pem_private_key(open(pem, "rb").read(), None)
ours = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
theirs = base64.b64decode(sys.argv[3])
shared = key.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), theirs))
aead = AESGCM(HKDF(hashes.SHA256(), 32, ours + theirs, b"zorv page channel v1").derive(shared))
if mode == "seal":
    nonce = os.urandom(12)
    print(base64.b64encode(nonce + aead.encrypt(nonce, sys.argv[4].encode(), b"page")).decode())
else:
    sealed = base64.b64decode(sys.argv[4])
    sys.stdout.write(aead.decrypt(sealed[:12], sealed[12:], b"program").decode())
)PY";

// The page of one test: its key pair lives in a scratch folder between the calls.
class Page {
public:
    Page() { write_file(dir_.file("page.py"), kPage); }

    std::string run(const std::string& mode, const std::string& program = "", const std::string& text = "") {
        const auto r = run_shell(std::string(ZORV_PYTHON) + " '" + dir_.file("page.py") + "' " + mode + " '" +
                                 dir_.path().string() + "' '" + program + "' '" + text + "'");
        EXPECT_EQ(r.status, 0) << mode << ": " << r.out;
        return mode == "open" ? r.out : r.out.substr(0, r.out.find('\n'));
    }

private:
    ScratchDir dir_;
};

std::string flip_a_bit(std::string base64_text) {
    // The last data character before the padding: a bit of the tag.
    const auto at = base64_text.find_last_not_of('=');
    base64_text[at] = base64_text[at] == 'A' ? 'B' : 'A';
    return base64_text;
}

TEST(PageChannel, CommandsAndAnswersCrossSealedOneWayEach) {
    Page page;
    Channel channel;
    const auto program = channel.open(page.run("keygen"));
    ASSERT_TRUE(program.has_value());
    ASSERT_TRUE(channel.is_open());

    const std::string command = R"({"cmd":"open_vault","args":{"password":"correct horse battery staple"}})";
    const std::string sealed = page.run("seal", *program, command);
    EXPECT_EQ(sealed.find("correct"), std::string::npos);
    const auto opened = channel.unseal(sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->view(), command);

    const std::string answer = R"({"ok":true,"value":{"value":"Ocelot-Sextant-Quince-6620"}})";
    const auto sealed_answer = channel.seal(answer);
    ASSERT_TRUE(sealed_answer.has_value());
    EXPECT_EQ(page.run("open", *program, *sealed_answer), answer);

    // An answer fed back as a command, or a command with one bit changed, does not open.
    EXPECT_EQ(channel.unseal(*sealed_answer).error(), ChannelError::Forged);
    EXPECT_EQ(channel.unseal(flip_a_bit(sealed)).error(), ChannelError::Forged);

    // Closed (a lock), nothing opens; a new page's channel does not open the old page's messages.
    channel.close();
    EXPECT_FALSE(channel.is_open());
    EXPECT_EQ(channel.unseal(sealed).error(), ChannelError::NotOpen);
    EXPECT_EQ(channel.seal(answer).error(), ChannelError::NotOpen);
    Page next;
    ASSERT_TRUE(channel.open(next.run("keygen")).has_value());
    EXPECT_EQ(channel.unseal(sealed).error(), ChannelError::Forged);
}

TEST(PageChannel, RefusesKeysThatAreNoPointOnTheCurveAndTextsThatAreNotSealed) {
    const std::string off_curve = "BAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    for (const auto& key : {std::string(), std::string("not base64!"), std::string(88, 'A'), off_curve}) {
        Channel channel;
        EXPECT_EQ(channel.open(key).error(), ChannelError::BadKey) << key;
        EXPECT_FALSE(channel.is_open());
    }

    Page page;
    Channel channel;
    ASSERT_TRUE(channel.open(page.run("keygen")).has_value());
    // Less than a nonce and a tag, or no base64 at all.
    for (const auto& text : {std::string(), std::string("AAAA"), std::string(36, 'A'), std::string("*%$")}) {
        EXPECT_EQ(channel.unseal(text).error(), ChannelError::Malformed) << text;
    }
    // A failed open drops the earlier page's key as well.
    EXPECT_EQ(channel.open(off_curve).error(), ChannelError::BadKey);
    EXPECT_FALSE(channel.is_open());
}

} // namespace
} // namespace zorv_app::shell::page_channel
