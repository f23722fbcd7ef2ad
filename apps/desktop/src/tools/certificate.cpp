#include "tools/certificate.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "zorv/core/hex.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::inspect {

namespace {

constexpr std::uint8_t SEQUENCE = 0x30;
constexpr std::uint8_t SET = 0x31;
constexpr std::uint8_t INTEGER = 0x02;
constexpr std::uint8_t OID = 0x06;
constexpr std::uint8_t BOOLEAN = 0x01;
constexpr std::uint8_t OCTET_STRING = 0x04;
constexpr std::uint8_t UTC_TIME = 0x17;
constexpr std::uint8_t GENERALIZED_TIME = 0x18;
constexpr std::uint8_t VERSION = 0xA0;
constexpr std::uint8_t EXTENSIONS = 0xA3;

template <std::size_t N> bool is(Bytes oid, const std::array<std::uint8_t, N>& want) noexcept {
    return std::ranges::equal(oid, want);
}

constexpr std::array<std::uint8_t, 3> ED25519{0x2B, 0x65, 0x70};
constexpr std::array<std::uint8_t, 7> EC_PUBLIC_KEY{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::array<std::uint8_t, 3> SUBJECT_ALT_NAME{0x55, 0x1D, 0x11};

struct Named {
    std::span<const std::uint8_t> oid;
    std::string_view name;
};

constexpr std::array<std::uint8_t, 8> ECDSA_SHA256{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr std::array<std::uint8_t, 8> ECDSA_SHA384{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
constexpr std::array<std::uint8_t, 8> ECDSA_SHA512{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
constexpr std::array<std::uint8_t, 9> RSA{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::array<std::uint8_t, 9> RSA_SHA1{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
constexpr std::array<std::uint8_t, 9> RSA_SHA256{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
constexpr std::array<std::uint8_t, 9> RSA_SHA384{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
constexpr std::array<std::uint8_t, 9> RSA_SHA512{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};

constexpr std::array<Named, 9> ALGORITHMS{{
    {ED25519, "Ed25519"},
    {ECDSA_SHA256, "ecdsa-with-SHA256"},
    {ECDSA_SHA384, "ecdsa-with-SHA384"},
    {ECDSA_SHA512, "ecdsa-with-SHA512"},
    {RSA, "rsaEncryption"},
    {RSA_SHA1, "sha1WithRSAEncryption"},
    {RSA_SHA256, "sha256WithRSAEncryption"},
    {RSA_SHA384, "sha384WithRSAEncryption"},
    {RSA_SHA512, "sha512WithRSAEncryption"},
}};

constexpr std::array<std::uint8_t, 8> P256{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::array<std::uint8_t, 5> P384{0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr std::array<std::uint8_t, 5> P521{0x2B, 0x81, 0x04, 0x00, 0x23};

constexpr std::array<std::uint8_t, 3> AT_CN{0x55, 0x04, 0x03};
constexpr std::array<std::uint8_t, 3> AT_C{0x55, 0x04, 0x06};
constexpr std::array<std::uint8_t, 3> AT_L{0x55, 0x04, 0x07};
constexpr std::array<std::uint8_t, 3> AT_ST{0x55, 0x04, 0x08};
constexpr std::array<std::uint8_t, 3> AT_O{0x55, 0x04, 0x0A};
constexpr std::array<std::uint8_t, 3> AT_OU{0x55, 0x04, 0x0B};
constexpr std::array<std::uint8_t, 9> AT_E{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

constexpr std::array<Named, 7> ATTRIBUTES{{
    {AT_CN, "CN"},
    {AT_C, "C"},
    {AT_L, "L"},
    {AT_ST, "ST"},
    {AT_O, "O"},
    {AT_OU, "OU"},
    {AT_E, "E"},
}};

std::string_view short_name(Bytes oid) noexcept {
    for (const auto& a : ATTRIBUTES)
        if (std::ranges::equal(oid, a.oid)) return a.name;
    return "OID";
}

// One attribute (OID and value) of a relative distinguished name.
std::optional<std::string> render_attribute(Bytes attribute) {
    if (attribute.size() < 2) return std::nullopt;
    Cursor c{attribute};
    const auto oid = read_tagged(c, OID);
    if (!oid || c.rest.size() < 2) return std::nullopt;
    const auto value = read_element(c);
    if (!value) return std::nullopt;
    std::string out(short_name(*oid));
    out += '=';
    zorv_core::utf8::append_lossy(out, value->content);
    return out;
}

// Whether a byte offset of the text starts a character (a pair cut there splits none).
bool on_boundary(Bytes text, std::size_t at) noexcept {
    return at >= text.size() || (text[at] & 0xC0) != 0x80;
}

} // namespace

std::optional<Element> read_element(Cursor& c) noexcept {
    const Bytes in = c.rest;
    if (in.size() < 2) return std::nullopt;
    const std::uint8_t tag = in[0];
    const std::uint8_t first = in[1];
    std::size_t header = 2;
    std::size_t length = first;
    if (first >= 0x80) {
        const std::size_t count = first & 0x7F;
        if (count < 1 || count > 4) return std::nullopt; // indefinite form, or wider than we read
        if (in.size() - 2 < count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | in[2 + i];
        header += count;
    }
    if (length > in.size() - header) return std::nullopt;
    c.rest = in.subspan(header + length);
    return Element{tag, in.subspan(header, length)};
}

std::optional<Bytes> read_tagged(Cursor& c, std::uint8_t tag) noexcept {
    const auto e = read_element(c);
    if (!e || e->tag != tag) return std::nullopt;
    return e->content;
}

std::optional<std::string> render_name(Cursor& c) {
    const auto name = read_tagged(c, SEQUENCE);
    if (!name || name->empty()) return std::nullopt;
    std::string out;
    bool any = false;
    Cursor sets{*name};
    while (!sets.empty()) {
        const auto set = read_tagged(sets, SET);
        if (!set) return std::nullopt;
        Cursor attributes{*set};
        while (!attributes.empty()) {
            const auto attribute = read_tagged(attributes, SEQUENCE);
            if (!attribute) return std::nullopt;
            auto text = render_attribute(*attribute);
            if (!text) return std::nullopt;
            if (any) out += ", ";
            out += *text;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return out;
}

std::optional<std::string> render_time(Cursor& c) {
    const auto e = read_element(c);
    if (!e) return std::nullopt;
    const Bytes t = e->content;
    std::size_t year_len = 0;
    if (e->tag == UTC_TIME) {
        year_len = 2;
    } else if (e->tag == GENERALIZED_TIME) {
        year_len = 4;
    } else {
        return std::nullopt;
    }
    if (t.size() < year_len + 11 || t.back() != 'Z' || !zorv_core::utf8::is_valid(t)) return std::nullopt;
    for (std::size_t at = 0; at <= year_len + 10; at += (at < year_len ? year_len : 2))
        if (!on_boundary(t, at)) return std::nullopt;
    const auto text = [&t](std::size_t at, std::size_t n) {
        return std::string(reinterpret_cast<const char*>(t.data()) + at, n);
    };
    std::string year;
    if (year_len == 2) {
        if (t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return std::nullopt;
        const int yy = (t[0] - '0') * 10 + (t[1] - '0');
        year = std::to_string(yy < 50 ? 2000 + yy : 1900 + yy);
    } else {
        year = text(0, 4);
    }
    const std::size_t m = year_len;
    return year + "-" + text(m, 2) + "-" + text(m + 2, 2) + "T" + text(m + 4, 2) + ":" + text(m + 6, 2) + ":" +
           text(m + 8, 2) + "Z";
}

std::string dotted_oid(Bytes oid) {
    if (oid.empty()) return {};
    std::string out = std::to_string(oid[0] / 40) + "." + std::to_string(oid[0] % 40);
    std::uint32_t group = 0;
    for (std::size_t i = 1; i < oid.size(); ++i) {
        group = (group << 7) | (oid[i] & 0x7Fu);
        if ((oid[i] & 0x80) == 0) {
            out += "." + std::to_string(group);
            group = 0;
        }
    }
    return out;
}

std::optional<std::string> curve_name(Bytes parameters) {
    Cursor c{parameters};
    const auto oid = read_tagged(c, OID);
    if (!oid) return std::nullopt;
    if (is(*oid, P256)) return "P-256";
    if (is(*oid, P384)) return "P-384";
    if (is(*oid, P521)) return "P-521";
    return std::nullopt;
}

std::string algorithm_name(Bytes oid, Bytes parameters) {
    if (oid.empty()) return "unknown";
    if (is(oid, EC_PUBLIC_KEY)) {
        if (const auto curve = curve_name(parameters)) return "id-ecPublicKey (" + *curve + ")";
        return "id-ecPublicKey";
    }
    for (const auto& a : ALGORITHMS)
        if (std::ranges::equal(oid, a.oid)) return std::string(a.name);
    return dotted_oid(oid);
}

std::uint32_t count_san_entries(Bytes extensions) {
    Cursor outer{extensions};
    const auto list = read_tagged(outer, SEQUENCE);
    if (!list) return 0;
    Cursor walk{*list};
    while (walk.rest.size() >= 2) {
        const auto extension = read_tagged(walk, SEQUENCE);
        if (!extension) return 0;
        if (extension->size() < 2) continue;
        Cursor inside{*extension};
        const auto oid = read_tagged(inside, OID);
        if (!oid || inside.empty()) continue;
        if (!inside.rest.empty() && inside.rest[0] == BOOLEAN && !read_element(inside)) continue;
        const auto value = read_tagged(inside, OCTET_STRING);
        if (!value || !is(*oid, SUBJECT_ALT_NAME)) continue;
        if (value->size() < 2) return 0;
        Cursor in_value{*value};
        const auto names = read_tagged(in_value, SEQUENCE);
        if (!names) return 0;
        std::uint32_t count = 0;
        Cursor entries{*names};
        while (entries.rest.size() >= 2 && read_element(entries))
            ++count;
        return count;
    }
    return 0;
}

std::optional<CertificateFields> read_certificate(Bytes der) {
    Cursor top{der};
    const auto certificate = read_tagged(top, SEQUENCE);
    if (!certificate || certificate->size() < 2) return std::nullopt;
    Cursor in_cert{*certificate};
    const auto tbs = read_tagged(in_cert, SEQUENCE);
    if (!tbs || tbs->empty()) return std::nullopt;
    Cursor tail = in_cert;

    CertificateFields out;
    Cursor c{*tbs};
    if (c.rest[0] == VERSION) {
        if (!read_element(c) || c.empty()) return std::nullopt;
    }
    const auto serial = read_tagged(c, INTEGER);
    if (!serial) return std::nullopt;
    out.serial =
        zorv_core::hex::to_upper(serial->size() >= 2 && (*serial)[0] == 0 ? serial->subspan(1) : *serial);

    const auto inner_sig = read_tagged(c, SEQUENCE);
    if (!inner_sig || inner_sig->size() < 2) return std::nullopt;
    Cursor in_sig{*inner_sig};
    if (!read_tagged(in_sig, OID)) return std::nullopt;

    auto issuer = render_name(c);
    if (!issuer) return std::nullopt;
    out.issuer = std::move(*issuer);

    const auto validity = read_tagged(c, SEQUENCE);
    if (!validity) return std::nullopt;
    Cursor in_validity{*validity};
    auto not_before = render_time(in_validity);
    if (!not_before) return std::nullopt;
    auto not_after = render_time(in_validity);
    if (!not_after) return std::nullopt;
    out.not_before = std::move(*not_before);
    out.not_after = std::move(*not_after);

    auto subject = render_name(c);
    if (!subject) return std::nullopt;
    out.subject = std::move(*subject);

    const auto spki = read_tagged(c, SEQUENCE);
    if (!spki) return std::nullopt;
    Cursor in_spki{*spki};
    const auto key_id = read_tagged(in_spki, SEQUENCE);
    if (!key_id) return std::nullopt;
    Cursor in_key_id{*key_id};
    const auto key_oid = read_tagged(in_key_id, OID);
    if (!key_oid) return std::nullopt;
    out.key_alg = algorithm_name(*key_oid, in_key_id.rest);

    while (!c.empty()) {
        if (c.rest[0] == EXTENSIONS) {
            const auto extensions = read_element(c);
            out.san_count = extensions ? count_san_entries(extensions->content) : 0;
            break;
        }
        if (!read_element(c)) return std::nullopt;
    }

    const auto outer_sig = read_tagged(tail, SEQUENCE);
    if (!outer_sig) return std::nullopt;
    Cursor in_outer{*outer_sig};
    const auto sig_oid = read_tagged(in_outer, OID);
    if (!sig_oid) return std::nullopt;
    out.sig_alg = algorithm_name(*sig_oid, {});
    return out;
}

} // namespace zorv_app::inspect
