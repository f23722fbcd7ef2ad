// The certificate reader against certificates that openssl and python3-cryptography make: every field
// must equal what openssl itself prints of the same certificate. Edited and cut DER is refused.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "test_process.hpp"
#include "tools/certificate.hpp"
#include "tools/inspect.hpp"

namespace {

using namespace zorv_app::inspect;
using zorv_core::test::read_file;
using zorv_core::test::run_shell;
using zorv_core::test::ScratchDir;
using zorv_core::test::write_file;

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string after(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return "<missing " + prefix + ">";
}

// openssl's numeric attribute names to the short names the inspector shows.
std::string short_names(const std::string& openssl_name) {
    static const std::map<std::string, std::string> names{
        {"2.5.4.3", "CN"}, {"2.5.4.6", "C"},   {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"}, {"2.5.4.10", "O"},  {"2.5.4.11", "OU"},
        {"1.2.840.113549.1.9.1", "E"}};
    std::string out;
    std::size_t at = 0;
    while (at <= openssl_name.size()) {
        std::size_t end = openssl_name.find(", ", at);
        if (end == std::string::npos) end = openssl_name.size();
        const std::string part = openssl_name.substr(at, end - at);
        const std::size_t eq = part.find('=');
        const auto it = names.find(part.substr(0, eq));
        if (!out.empty()) out += ", ";
        out += (it == names.end() ? "OID" : it->second) + part.substr(eq);
        at = end + 2;
    }
    return out;
}

// asn1parse's algorithm names to what the inspector shows for them.
std::string algorithm(const std::string& openssl_name) {
    static const std::map<std::string, std::string> names{
        {"rsaEncryption", "rsaEncryption"},
        {"sha1WithRSAEncryption", "sha1WithRSAEncryption"},
        {"sha256WithRSAEncryption", "sha256WithRSAEncryption"},
        {"sha384WithRSAEncryption", "sha384WithRSAEncryption"},
        {"sha512WithRSAEncryption", "sha512WithRSAEncryption"},
        {"ecdsa-with-SHA256", "ecdsa-with-SHA256"},
        {"ecdsa-with-SHA384", "ecdsa-with-SHA384"},
        {"ecdsa-with-SHA512", "ecdsa-with-SHA512"},
        {"ED25519", "Ed25519"},
        {"ED448", "1.3.101.113"},
        {"rsassaPss", "1.2.840.113549.1.1.10"},
        {"dsaEncryption", "1.2.840.10040.4.1"},
        {"dsa_with_SHA256", "2.16.840.1.101.3.4.3.2"},
        {"id-ecPublicKey prime256v1", "id-ecPublicKey (P-256)"},
        {"id-ecPublicKey secp384r1", "id-ecPublicKey (P-384)"},
        {"id-ecPublicKey secp521r1", "id-ecPublicKey (P-521)"},
        {"id-ecPublicKey secp256k1", "id-ecPublicKey"},
    };
    const auto it = names.find(openssl_name);
    return it == names.end() ? "<unmapped " + openssl_name + ">" : it->second;
}

// What openssl says of a certificate, in the inspector's terms.
CertificateFields openssl_view(const std::string& pem) {
    const std::string x509 = "openssl x509 -in '" + pem + "' -noout ";
    const std::string names = run_shell(x509 + "-subject -issuer -nameopt sep_comma_plus_space,oid,utf8").out;
    const std::string dates = run_shell(x509 + "-serial -dates -dateopt iso_8601").out;
    const std::string san = run_shell(x509 + "-ext subjectAltName 2>/dev/null").out;
    CertificateFields f;
    f.subject = short_names(after(names, "subject="));
    f.issuer = short_names(after(names, "issuer="));
    f.serial = after(dates, "serial=");
    f.not_before = after(dates, "notBefore=");
    f.not_after = after(dates, "notAfter=");
    for (auto* d : {&f.not_before, &f.not_after})
        if (d->size() > 10) (*d)[10] = 'T';
    const std::size_t names_at = san.find("\n    ");
    if (names_at != std::string::npos) {
        f.san_count = 1;
        for (std::size_t at = san.find(", ", names_at); at != std::string::npos; at = san.find(", ", at + 2))
            ++f.san_count;
    }
    // The key algorithm is the first OBJECT four levels down (with the curve right after it for an
    // elliptic-curve key); the outer signature algorithm is the last OBJECT two levels down.
    std::istringstream asn1(run_shell("openssl asn1parse -i -in '" + pem + "'").out);
    std::vector<std::string> key_objects;
    std::string outer;
    for (std::string line; std::getline(asn1, line);) {
        const auto obj = line.find("OBJECT            :");
        if (obj == std::string::npos) continue;
        const std::string name = line.substr(obj + 19);
        if (line.find("d=4") != std::string::npos && key_objects.size() < 2) key_objects.push_back(name);
        if (line.find("d=2") != std::string::npos) outer = name;
    }
    std::string key = key_objects.empty() ? "" : key_objects[0];
    if (key == "id-ecPublicKey" && key_objects.size() > 1) key += " " + key_objects[1];
    f.key_alg = algorithm(key);
    f.sig_alg = algorithm(outer);
    return f;
}

std::vector<std::uint8_t> der_of(const std::string& pem, const ScratchDir& dir) {
    const std::string out = dir.file("cert.der");
    run_shell("openssl x509 -in '" + pem + "' -outform DER -out '" + out + "'");
    return bytes(read_file(out));
}

class CertificateReader : public ::testing::Test {
protected:
    ScratchDir dir;
    int made = 0;

    // A self-signed certificate from `openssl req -x509` with a serial of 00 8F 3A and three names.
    std::string make(const std::string& key_opts, const std::string& digest) {
        const std::string pem = dir.file("c" + std::to_string(made++) + ".pem");
        const std::string cmd =
            "openssl req -x509 " + key_opts + " -keyout '" + dir.file("key.pem") + "' -nodes " + digest +
            " -subj '/C=US/ST=Some State/L=Town/O=Example Org/OU=Unit/CN=Example Root/emailAddress=root@example.org/"
            "serialNumber=42' -set_serial 0x008F3A -days 400"
            " -addext 'subjectAltName=DNS:a.example,DNS:b.example,IP:10.0.0.1' -out '" + pem + "' 2>/dev/null";
        EXPECT_EQ(run_shell(cmd).status, 0) << cmd;
        return pem;
    }
};

TEST_F(CertificateReader, EveryFieldEqualsOpensslsView) {
    const std::vector<std::pair<std::string, std::string>> kinds{
        {"-newkey rsa:2048", "-sha1"},
        {"-newkey rsa:2048", "-sha256"},
        {"-newkey rsa:2048", "-sha384"},
        {"-newkey rsa:2048", "-sha512"},
        {"-newkey rsa:4096", "-sha256"},
        {"-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048", "-sha256"},
        {"-newkey ec -pkeyopt ec_paramgen_curve:P-256", "-sha256"},
        {"-newkey ec -pkeyopt ec_paramgen_curve:P-384", "-sha384"},
        {"-newkey ec -pkeyopt ec_paramgen_curve:P-521", "-sha512"},
        {"-newkey ec -pkeyopt ec_paramgen_curve:secp256k1", "-sha256"},
        {"-newkey ed25519", ""},
        {"-newkey ed448", ""},
        {"-newkey dsa:'" + dir.file("dsa-params.pem") + "'", "-sha256"},
    };
    ASSERT_EQ(run_shell("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out '" +
                        dir.file("dsa-params.pem") + "' 2>/dev/null")
                  .status,
              0);
    for (const auto& [key, digest] : kinds) {
        const std::string pem = make(key, digest);
        const auto read = read_certificate(der_of(pem, dir));
        ASSERT_TRUE(read.has_value()) << key << " " << digest;
        const CertificateFields want = openssl_view(pem);
        EXPECT_EQ(read->subject, want.subject) << key;
        EXPECT_EQ(read->issuer, want.issuer) << key;
        EXPECT_EQ(read->serial, "8F3A");
        EXPECT_EQ(read->serial, want.serial) << key;
        EXPECT_EQ(read->not_before, want.not_before) << key;
        EXPECT_EQ(read->not_after, want.not_after) << key;
        EXPECT_EQ(read->key_alg, want.key_alg) << key;
        EXPECT_EQ(read->sig_alg, want.sig_alg) << key << digest;
        EXPECT_EQ(read->san_count, 3u);
        EXPECT_EQ(read->san_count, want.san_count) << key;

        // Through the inspector, from the PEM text.
        const auto summary = classify(read_file(pem));
        ASSERT_TRUE(std::holds_alternative<X509>(summary)) << key;
        EXPECT_EQ(std::get<X509>(summary), *read);
    }
}

// UTCTime up to 2049, GeneralizedTime from 2050; a version-1 certificate without extensions.
TEST_F(CertificateReader, ValidityEndsIn2049And2050FromPythonCryptography) {
    const std::string script = dir.file("make.py");
    write_file(script, R"(import datetime, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "zorv test"), x509.NameAttribute(NameOID.SERIAL_NUMBER, "7")])
for end, out in ((datetime.datetime(2049, 12, 31, 23, 59, 59), sys.argv[1]), (datetime.datetime(2050, 1, 1), sys.argv[2])):
    b = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
         .serial_number(1).not_valid_before(datetime.datetime(2020, 1, 1)).not_valid_after(end))
    if out == sys.argv[2]:
        b = b.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
    open(out, "wb").write(b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM))
)");
    const std::string a = dir.file("utc.pem"), g = dir.file("gen.pem");
    ASSERT_EQ(run_shell("/usr/bin/python3 '" + script + "' '" + a + "' '" + g + "'").status, 0);
    for (const auto& [pem, end] : {std::pair{a, "2049-12-31T23:59:59Z"}, std::pair{g, "2050-01-01T00:00:00Z"}}) {
        const auto read = read_certificate(der_of(pem, dir));
        ASSERT_TRUE(read.has_value()) << end;
        const CertificateFields want = openssl_view(pem);
        EXPECT_EQ(read->not_after, end);
        EXPECT_EQ(read->not_after, want.not_after);
        EXPECT_EQ(read->not_before, "2020-01-01T00:00:00Z");
        EXPECT_EQ(read->subject, "CN=zorv test, OID=7");
        EXPECT_EQ(read->subject, want.subject);
        EXPECT_EQ(read->serial, "01");
        EXPECT_EQ(read->key_alg, "id-ecPublicKey (P-256)");
        EXPECT_EQ(read->san_count, 0u); // no extensions at all, or extensions without the names
    }
}

TEST_F(CertificateReader, EditedOrCutDerIsRefusedAndFallsThrough) {
    const std::string pem = make("-newkey ed25519", "");
    const auto der = der_of(pem, dir);
    ASSERT_TRUE(read_certificate(der).has_value());
    for (std::size_t n = 0; n < der.size(); ++n)
        EXPECT_FALSE(read_certificate(std::span(der).first(n)).has_value()) << "cut at " << n;

    // Each first length byte on the walk's path (the Certificate, the tbsCertificate, the serial,
    // the issuer Name) set to 0x80, the indefinite form:
    // 30 82 LL LL | 30 82 LL LL | A0 03 02 01 02 | 02 03 00 8F 3A | 30 05 06 03 2B 65 70 | 30 LL ..
    ASSERT_EQ(der[13], 0x02);
    ASSERT_EQ(der[14], 0x03);
    for (std::size_t at : {std::size_t{1}, std::size_t{5}, std::size_t{14}, std::size_t{26}}) {
        auto edited = der;
        edited[at] = 0x80;
        EXPECT_FALSE(read_certificate(edited).has_value()) << "0x80 at " << at;
    }

    // Cut inside its PEM, the certificate is not read, and the text is not taken for base64.
    const std::string text = read_file(pem);
    const std::size_t end = text.find("-----END");
    const std::string cut = text.substr(0, end - 20) + "\n" + text.substr(end);
    EXPECT_EQ(format_name(classify(cut)), "unknown");
}

TEST(CertificateTimes, RenderedOrRefused) {
    struct Case {
        std::uint8_t tag;
        std::string text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {0x17, "491231235959Z", "2049-12-31T23:59:59Z"},
        {0x17, "500101000000Z", "1950-01-01T00:00:00Z"},
        {0x18, "20500101000000Z", "2050-01-01T00:00:00Z"},
        {0x18, "20500101000000.123Z", "2050-01-01T00:00:00Z"},
        {0x17, "4912312359+0100", std::nullopt},   // an offset instead of the final "Z"
        {0x17, "491231235959+0100", std::nullopt},
        {0x17, "49123123595Z", std::nullopt},      // too short
        {0x17, "4912312359\xC3\xA9Z", "2049-12-31T23:59:\xC3\xA9Z"}, // pairs are not checked to be digits
        {0x17, "49123123595\xC3\xA9Z", std::nullopt}, // a pair boundary inside a character
        {0x04, "491231235959Z", std::nullopt},     // not a time
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> der{c.tag, static_cast<std::uint8_t>(c.text.size())};
        der.insert(der.end(), c.text.begin(), c.text.end());
        Cursor cur{der};
        EXPECT_EQ(render_time(cur), c.want) << c.text;
    }
}

TEST(CertificateNames, OidsAndCurves) {
    const std::vector<std::uint8_t> san{0x55, 0x1D, 0x11};
    EXPECT_EQ(algorithm_name(san, {}), "2.5.29.17");
    EXPECT_EQ(algorithm_name({}, {}), "unknown");
    // A final group with its top bit still set is not written.
    const std::vector<std::uint8_t> open_group{0x2A, 0x86, 0x48, 0x86};
    EXPECT_EQ(algorithm_name(open_group, {}), "1.2.840");
    const std::vector<std::uint8_t> ec{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    const std::vector<std::uint8_t> p384{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
    const std::vector<std::uint8_t> k1{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A};
    EXPECT_EQ(algorithm_name(ec, p384), "id-ecPublicKey (P-384)");
    EXPECT_EQ(algorithm_name(ec, k1), "id-ecPublicKey");
    // The length forms: 0x81 with one length byte; five length bytes, a missing length byte and
    // content past the end are refused without moving the cursor.
    const std::vector<std::uint8_t> long_form{0x04, 0x81, 0x01, 0xAA};
    Cursor c{long_form};
    const auto e = read_element(c);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->content.size(), 1u);
    EXPECT_TRUE(c.empty());
    for (std::vector<std::uint8_t> bad : {std::vector<std::uint8_t>{0x04, 0x85, 0, 0, 0, 0, 1, 0xAA},
                                          std::vector<std::uint8_t>{0x04, 0x82, 0x01},
                                          std::vector<std::uint8_t>{0x04, 0x02, 0xAA}}) {
        Cursor b{bad};
        EXPECT_FALSE(read_element(b).has_value());
        EXPECT_EQ(b.rest.size(), bad.size()); // unmoved
    }
}

} // namespace
