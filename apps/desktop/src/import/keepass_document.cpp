// The KeePass document text: byte-order mark, UTF-8, and the protected values decrypted with the inner
// random stream. The text is scanned for fixed tags, never parsed as a tree.

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <sodium.h>

#include "import/keepass.hpp"
#include "import/stream.hpp"
#include "import/util.hpp"
#include "zorv/core/text.hpp"
#include "zorv/core/utf8.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::keepass {

namespace {

using Bytes = std::span<const std::uint8_t>;
using zorv_crypto::SecretString;

constexpr std::string_view PROTECTED = "Protected";
constexpr std::array<std::uint8_t, 8> SALSA20_NONCE = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};

using zorv_core::utf8::append_lossy;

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
        zorv_crypto::SecretArray<crypto_hash_sha256_BYTES> k;
        crypto_hash_sha256(k.data(), key.data(), key.size());
        return std::make_unique<stream::Salsa20>(k.bytes(), SALSA20_NONCE);
    }
    if (id == 3) {
        zorv_crypto::SecretArray<crypto_hash_sha512_BYTES> h;
        crypto_hash_sha512(h.data(), key.data(), key.size());
        return std::make_unique<stream::ChaCha20>(h.bytes().first<32>(), h.bytes().subspan<32, 12>());
    }
    return std::unexpected(KdbxError::Unsupported);
}

bool xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of the attribute whose name `text` starts right after: `= "value"` or `= 'value'`, with
// white space around the '='; none when no quoted value follows.
std::optional<std::string_view> attribute_value(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && xml_space(text[at])) ++at;
    if (at == text.size() || text[at] != '=') return std::nullopt;
    ++at;
    while (at < text.size() && xml_space(text[at])) ++at;
    if (at == text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
    const auto end = text.find(text[at], at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(at + 1, end - at - 1);
}

// The start tag of a protected value at or after `from`: where its '<' and its '>' are. The text is
// walked forward tag by tag, and the mark looked for in tags alone: a value's own text may well spell
// it, and no character is looked at twice however often it does.
std::optional<std::pair<std::size_t, std::size_t>> next_protected(std::string_view text, std::size_t from) {
    for (auto lt = text.find('<', from); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
        const auto gt = text.find('>', lt);
        if (gt == std::string_view::npos) return std::nullopt;
        if (protected_tag(text.substr(lt, gt - lt))) return std::pair{lt, gt};
        lt = gt;
    }
    return std::nullopt;
}

} // namespace

std::optional<bool> xml_boolean(std::string_view text) noexcept {
    if (text.empty() || text == "0") return false;
    if (text == "1") return true;
    for (const auto& [word, value] : {std::pair{std::string_view("true"), true}, {std::string_view("false"), false}}) {
        if (text.size() == word.size() &&
            std::ranges::equal(text, word, [](char a, char b) { return zorv_core::text::ascii_lower(a) == b; }))
            return value;
    }
    return std::nullopt;
}

bool xml_true(std::string_view text) noexcept { return xml_boolean(text).value_or(false); }

bool protected_tag(std::string_view tag) noexcept {
    for (auto at = tag.find(PROTECTED); at != std::string_view::npos; at = tag.find(PROTECTED, at + 1)) {
        // The whole name of an attribute, not the end of another's.
        if (at == 0 || !xml_space(tag[at - 1])) continue;
        const auto value = attribute_value(tag.substr(at + PROTECTED.size()));
        if (value) return xml_true(*value);
    }
    return false;
}

std::expected<SecretString, KdbxError> document_text(Bytes document, std::uint32_t stream_id,
                                                     std::optional<Bytes> stream_key, const ParseControl* control) {
    if (document.size() >= 3 && document[0] == 0xEF && document[1] == 0xBB && document[2] == 0xBF) {
        document = document.subspan(3);
    }
    SecretString text;
    text.reserve(document.size());
    append_lossy(text, document);
    if (stop_asked(control)) return std::unexpected(KdbxError::Cancelled);
    return unprotect_values(text, stream_id, stream_key, control);
}

std::expected<SecretString, KdbxError> unprotect_values(std::string_view text, std::uint32_t stream_id,
                                                        std::optional<Bytes> stream_key, const ParseControl* control) {
    if (!stream_key) return SecretString(text);
    auto cipher = inner_stream(stream_id, *stream_key);
    if (!cipher) return std::unexpected(cipher.error());
    SecretString out;
    out.reserve(text.size());
    std::size_t at = 0;
    StopCheck stop(control);
    for (;;) {
        if (stop.at(at)) return std::unexpected(KdbxError::Cancelled);
        const auto tag = next_protected(text, at);
        if (!tag) break;
        const auto gt = tag->second;
        const auto lt = text.find('<', gt + 1);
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
