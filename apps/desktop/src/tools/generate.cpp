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

bool contains(const std::vector<char32_t>& set, char32_t c) {
    return std::find(set.begin(), set.end(), c) != set.end();
}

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

    const auto lookalikes = characters(LOOKALIKES);
    const auto excluded = characters(request.exclude);
    Alphabet out;
    for (const char32_t c : listed) {
        if (contains(out, c)) continue;
        if (request.exclude_lookalikes && contains(lookalikes, c)) continue;
        if (contains(excluded, c)) continue;
        out.push_back(c);
    }
    return out;
}

std::expected<SecretString, GenerateError> password(const Request& request) {
    const std::uint32_t length = clamp_length(request.length);
    const Alphabet alphabet = password_alphabet(request);
    if (alphabet.empty()) return std::unexpected(GenerateError::EmptyAlphabet);

    // The classes that must show up: those with at least one character left in the alphabet.
    std::vector<std::vector<char32_t>> active;
    if (request.guarantee_groups) {
        for (std::string_view set : chosen_classes(request)) {
            auto chars = characters(set);
            if (std::any_of(chars.begin(), chars.end(), [&](char32_t c) { return contains(alphabet, c); }))
                active.push_back(std::move(chars));
        }
    }

    // Each draw has a chance above zero: at least 8 characters, at most 5 classes, each with a
    // character in the alphabet. A refused draw is wiped as it goes out of scope.
    for (;;) {
        Drawn drawn;
        drawn.reserve(length);
        for (std::uint32_t i = 0; i < length; ++i)
            drawn.push_back(alphabet[zorv_crypto::rng::uniform_index_usize(alphabet.size())]);
        const bool met = std::all_of(active.begin(), active.end(), [&](const std::vector<char32_t>& set) {
            return std::any_of(drawn.begin(), drawn.end(), [&](char32_t c) { return contains(set, c); });
        });
        if (!met) continue;
        SecretString out;
        out.reserve(std::size_t{length} * 4); // never grows, so never leaves a copy behind
        for (const char32_t c : drawn)
            append_utf8(out, c);
        return out;
    }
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
