// The KeePass document text: byte-order mark, UTF-8, and the protected values decrypted with the inner
// random stream. The text is scanned for fixed tags, never parsed as a tree.

#include <memory>

#include <sodium.h>

#include "import/keepass.hpp"
#include "import/stream.hpp"
#include "import/util.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::import::keepass {

namespace {

using Bytes = std::span<const std::uint8_t>;
using zorv_crypto::SecretString;

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr std::string_view PROTECTED = "Protected=\"True\"";
constexpr std::array<std::uint8_t, 8> SALSA20_NONCE = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};

// Length of the well-formed UTF-8 sequence at `p`, or of the longest start of one that is well
// formed so far (0 bytes counting as 1): that many bytes become one replacement character.
std::size_t sequence_at(const std::uint8_t* p, std::size_t left, bool& ok) {
    const std::uint8_t b = p[0];
    ok = false;
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b < 0x80) {
        ok = true;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= left) return i;
        const std::uint8_t c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return i;
    }
    ok = true;
    return i;
}

// Appends the bytes as UTF-8 text, each ill-formed part replaced by U+FFFD.
void append_lossy(SecretString& out, Bytes bytes) {
    if (zorv_core::utf8::is_valid(bytes)) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool ok = false;
        const std::size_t n = sequence_at(bytes.data() + i, bytes.size() - i, ok);
        if (ok) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
        } else {
            out.append(REPLACEMENT);
        }
        i += n;
    }
}

void append_escaped(SecretString& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&apos;"); break;
        default: out.push_back(c);
        }
    }
}

std::expected<std::unique_ptr<stream::KeyStream>, KdbxError> inner_stream(std::uint32_t id, Bytes key) {
    if (id == 0 || id == 2) {
        std::array<std::uint8_t, 32> k{};
        crypto_hash_sha256(k.data(), key.data(), key.size());
        auto s = std::make_unique<stream::Salsa20>(k, SALSA20_NONCE);
        sodium_memzero(k.data(), k.size());
        return s;
    }
    if (id == 3) {
        std::array<std::uint8_t, 64> h{};
        crypto_hash_sha512(h.data(), key.data(), key.size());
        auto s = std::make_unique<stream::ChaCha20>(std::span<const std::uint8_t, 32>(h.data(), 32),
                                                    std::span<const std::uint8_t, 12>(h.data() + 32, 12));
        sodium_memzero(h.data(), h.size());
        return s;
    }
    return std::unexpected(KdbxError::Unsupported);
}

} // namespace

std::expected<SecretString, KdbxError> document_text(Bytes document, std::uint32_t stream_id,
                                                     std::optional<Bytes> stream_key) {
    if (document.size() >= 3 && document[0] == 0xEF && document[1] == 0xBB && document[2] == 0xBF) {
        document = document.subspan(3);
    }
    SecretString text;
    text.reserve(document.size());
    append_lossy(text, document);
    return unprotect_values(text, stream_id, stream_key);
}

std::expected<SecretString, KdbxError> unprotect_values(std::string_view text, std::uint32_t stream_id,
                                                        std::optional<Bytes> stream_key) {
    if (!stream_key) return SecretString(text);
    auto cipher = inner_stream(stream_id, *stream_key);
    if (!cipher) return std::unexpected(cipher.error());
    SecretString out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        const auto mark = text.find(PROTECTED, at);
        if (mark == std::string_view::npos) break;
        const auto gt = text.find('>', mark);
        const auto lt = gt == std::string_view::npos ? gt : text.find('<', gt + 1);
        if (lt == std::string_view::npos) break;
        out.append(text.substr(at, gt + 1 - at));
        const auto value = text.substr(gt + 1, lt - gt - 1);
        auto decoded = util::base64_decode(value);
        if (!decoded) {
            out.append(value);
        } else {
            (*cipher)->apply(*decoded);
            SecretString plain;
            append_lossy(plain, *decoded);
            append_escaped(out, plain);
        }
        at = lt;
    }
    out.append(text.substr(at));
    return out;
}

SecretString string_value(std::string_view entry, std::string_view key) {
    SecretString tag("<Key>");
    tag.append(key);
    tag.append("</Key>");
    const auto k = entry.find(tag);
    if (k == std::string_view::npos) return {};
    const auto v = entry.find("<Value", k + tag.size());
    if (v == std::string_view::npos) return {};
    const auto gt = entry.find('>', v);
    if (gt == std::string_view::npos) return {};
    // <Value/> and <Value Protected="True"/>: an empty value, as writers store one.
    if (entry[gt - 1] == '/') return {};
    const auto end = entry.find("</Value>", gt);
    if (end == std::string_view::npos) return {};
    // Writers may store any character as a numeric reference (some write all non-ASCII text that way).
    auto plain = util::xml_unescape(entry.substr(gt + 1, end - gt - 1), util::NumericReferences::Decode);
    SecretString value(plain);
    zorv_crypto::secure_wipe(plain.data(), plain.capacity());
    return value;
}

} // namespace zorv_app::import::keepass
