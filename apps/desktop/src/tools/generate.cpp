#include "tools/generate.hpp"

#include <algorithm>
#include <array>

#include "zorv/core/utf8.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::generate {

namespace {

using zorv_crypto::SecretString;
// The characters of one draw, wiped when dropped like the password text itself.
using Drawn = std::vector<char32_t, zorv_crypto::ZeroingAllocator<char32_t>>;

// The length of the sequence a lead byte starts (0 for a byte that cannot start one).
std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

void append_utf8(SecretString& out, char32_t c) {
    const auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (c < 0x80) {
        out.push_back(byte(c));
    } else if (c < 0x800) {
        out.push_back(byte(0xc0 | (c >> 6)));
        out.push_back(byte(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(byte(0xe0 | (c >> 12)));
        out.push_back(byte(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(byte(0x80 | (c & 0x3f)));
    } else {
        out.push_back(byte(0xf0 | (c >> 18)));
        out.push_back(byte(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(byte(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(byte(0x80 | (c & 0x3f)));
    }
}

// A set of characters for membership tests: an include text of thousands of characters must not
// make the alphabet cost a scan of the alphabet per character.
class CharSet {
public:
    explicit CharSet(std::vector<char32_t> chars) : sorted_(std::move(chars)) { std::ranges::sort(sorted_); }
    [[nodiscard]] bool contains(char32_t c) const { return std::ranges::binary_search(sorted_, c); }
    // Adds `c`; false when it was there already.
    bool insert(char32_t c) {
        const auto at = std::ranges::lower_bound(sorted_, c);
        if (at != sorted_.end() && *at == c) return false;
        sorted_.insert(at, c);
        return true;
    }

private:
    std::vector<char32_t> sorted_;
};

// The classes the request chooses, in their fixed order (HEX alone with `hex_only`).
std::vector<std::string_view> chosen_classes(const Request& r) {
    if (r.hex_only) return {HEX};
    std::vector<std::string_view> out;
    const std::array<std::pair<bool, std::string_view>, 5> classes{{
        {r.uppercase, UPPERCASE},
        {r.lowercase, LOWERCASE},
        {r.digits, DIGITS},
        {r.symbols, SYMBOLS},
        {r.extended, EXTENDED},
    }};
    for (const auto& [chosen, set] : classes) {
        if (chosen) out.push_back(set);
    }
    return out;
}

} // namespace

std::vector<char32_t> characters(std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        const std::size_t len = sequence_length(lead);
        if (len == 0 || pos + len > utf8.size() || !zorv_core::utf8::is_valid(utf8.substr(pos, len))) {
            ++pos; // not a character
            continue;
        }
        auto c = static_cast<char32_t>(len == 1 ? lead : lead & (0x7fU >> len));
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[pos + k]) & 0x3f);
        out.push_back(c);
        pos += len;
    }
    return out;
}

std::uint32_t clamp_length(std::uint32_t length) noexcept {
    return std::clamp(length, MIN_LENGTH, MAX_LENGTH);
}

std::uint32_t clamp_count(std::uint32_t count) noexcept {
    return std::clamp(count, std::uint32_t{1}, MAX_COUNT);
}

Alphabet password_alphabet(const Request& request) {
    Alphabet listed;
    for (std::string_view set : chosen_classes(request)) {
        const auto chars = characters(set);
        listed.insert(listed.end(), chars.begin(), chars.end());
    }
    const auto included = characters(request.include);
    listed.insert(listed.end(), included.begin(), included.end());

    const CharSet lookalikes(characters(LOOKALIKES));
    const CharSet excluded(characters(request.exclude));
    CharSet seen({});
    Alphabet out;
    for (const char32_t c : listed) {
        if (!seen.insert(c)) continue;
        if (request.exclude_lookalikes && lookalikes.contains(c)) continue;
        if (excluded.contains(c)) continue;
        out.push_back(c);
    }
    return out;
}

std::expected<SecretString, GenerateError> password(const Request& request) {
    const std::uint32_t length = clamp_length(request.length);
    const Alphabet alphabet = password_alphabet(request);
    if (alphabet.empty()) return std::unexpected(GenerateError::EmptyAlphabet);

    // The classes that must show up, each as its characters left in the alphabet; a class with none
    // left is not active.
    std::vector<std::vector<char32_t>> active;
    if (request.guarantee_groups) {
        const CharSet in_alphabet(alphabet);
        for (std::string_view set : chosen_classes(request)) {
            std::vector<char32_t> left;
            for (const char32_t c : characters(set))
                if (in_alphabet.contains(c)) left.push_back(c);
            if (!left.empty()) active.push_back(std::move(left));
        }
    }

    // One character of each active class, the rest from the whole alphabet, then a uniform shuffle so
    // the guaranteed characters take no fixed places. A single draw always meets the guarantee (at
    // least 8 characters, at most 5 classes), so the cost does not depend on how rare a class is.
    const auto pick = [](const std::vector<char32_t>& from) { return from[zorv_crypto::rng::uniform_index_usize(from.size())]; };
    Drawn drawn;
    drawn.reserve(length);
    for (const auto& set : active)
        drawn.push_back(pick(set));
    while (drawn.size() < length)
        drawn.push_back(pick(alphabet));
    for (std::size_t i = drawn.size() - 1; i > 0; --i)
        std::swap(drawn[i], drawn[zorv_crypto::rng::uniform_index_usize(i + 1)]);

    SecretString out;
    out.reserve(std::size_t{length} * 4); // never grows, so never leaves a copy behind
    for (const char32_t c : drawn)
        append_utf8(out, c);
    return out;
}

std::expected<std::vector<SecretString>, GenerateError> passwords(const Request& request, std::uint32_t count) {
    const std::uint32_t n = clamp_count(count);
    std::vector<SecretString> out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        auto one = password(request);
        if (!one) return std::unexpected(one.error()); // the ones made so far are wiped with `out`
        out.push_back(std::move(*one));
    }
    return out;
}

} // namespace zorv_app::generate
