#include "zorv/core/recovery/words.hpp"

#include <cstring>

#include "zorv/core/fatal.hpp"
#include "word_list_text.hpp"

namespace zorv_core::recovery {

namespace {

// A word in the form the lookup compares: lower-case characters padded with zeros to 15 bytes,
// and its length in byte 15, so that a shorter or longer token can never compare equal.
constexpr std::size_t SLOT = 16;
using Slot = std::array<char, SLOT>;

char fold(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    const unsigned upper = static_cast<unsigned>(u - 'A') < 26u ? 0x20u : 0u;
    return static_cast<char>(u | upper);
}

struct Table {
    WordList published;
    std::array<Slot, LIST_WORDS> lower{};

    explicit Table(std::string_view text) : published(parse_word_list(text)) {
        for (std::size_t i = 0; i < LIST_WORDS; ++i) {
            const std::string_view w = published[i];
            if (w.size() >= SLOT) zorv_core::fatal("PGP word list has a word longer than 15 letters");
            for (std::size_t c = 0; c < w.size(); ++c)
                lower[i][c] = fold(w[c]);
            lower[i][SLOT - 1] = static_cast<char>(w.size());
        }
    }

    [[nodiscard]] std::string_view lower_word(std::uint8_t v) const noexcept {
        return {lower[v].data(), static_cast<std::size_t>(lower[v][SLOT - 1])};
    }

    // The position of the token in this list, or -1. Every word of the list is compared in full and
    // the match is selected by masks, so the time taken does not tell which word matched.
    [[nodiscard]] int find(std::string_view token) const noexcept {
        if (token.size() >= SLOT) return -1;
        Slot probe{};
        for (std::size_t c = 0; c < token.size(); ++c)
            probe[c] = fold(token[c]);
        probe[SLOT - 1] = static_cast<char>(token.size());
        std::uint64_t p0 = 0, p1 = 0;
        std::memcpy(&p0, probe.data(), 8);
        std::memcpy(&p1, probe.data() + 8, 8);
        std::uint32_t found = 0;
        std::uint32_t position = 0;
        for (std::uint32_t i = 0; i < LIST_WORDS; ++i) {
            std::uint64_t w0 = 0, w1 = 0;
            std::memcpy(&w0, lower[i].data(), 8);
            std::memcpy(&w1, lower[i].data() + 8, 8);
            const std::uint64_t diff = (w0 ^ p0) | (w1 ^ p1);
            // 1 when diff is zero, without a branch.
            const std::uint32_t eq = static_cast<std::uint32_t>(((diff | (0 - diff)) >> 63) ^ 1u);
            const std::uint32_t mask = 0u - eq;
            found |= eq;
            position |= mask & i;
        }
        zorv_crypto::secure_wipe(probe.data(), probe.size());
        zorv_crypto::secure_wipe(&p0, sizeof p0);
        zorv_crypto::secure_wipe(&p1, sizeof p1);
        return found != 0 ? static_cast<int>(position) : -1;
    }
};

const Table& even_table() {
    static const Table table(embedded::even_list_text());
    return table;
}

const Table& odd_table() {
    static const Table table(embedded::odd_list_text());
    return table;
}

const Table& table_for(std::size_t position) {
    return position % 2 == 0 ? even_table() : odd_table();
}

} // namespace

WordList parse_word_list(std::string_view text) {
    WordList words{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
        start = next;
        if (line.empty()) continue;
        if (count == LIST_WORDS) zorv_core::fatal("PGP word list has more than 256 words");
        words[count++] = line;
    }
    if (count != LIST_WORDS) zorv_core::fatal("PGP word list must contain 256 words");
    return words;
}

const WordList& even_words() {
    return even_table().published;
}
const WordList& odd_words() {
    return odd_table().published;
}

std::string_view data_word(std::size_t position, std::uint8_t value) {
    return table_for(position).lower_word(value);
}

std::string_view checksum_word(std::span<const std::uint8_t, RECORD_BYTES> record) {
    return odd_table().lower_word(crc8(record));
}

zorv_crypto::SecretString render_words(std::span<const std::uint8_t, RECORD_BYTES> record) {
    zorv_crypto::SecretString text;
    text.reserve(CARD_WORDS * SLOT); // one allocation: no partial copy is left behind by a regrowth
    for (std::size_t k = 0; k < RECORD_BYTES; ++k) {
        text.append(data_word(k, record[k]));
        text.push_back(' ');
    }
    text.append(checksum_word(record));
    return text;
}

std::expected<ShareRecord, ShareCodecError>
decode_words(std::span<const std::string_view, CARD_WORDS> tokens) {
    zorv_crypto::SecretArray<RECORD_BYTES> bytes;
    std::expected<ShareRecord, ShareCodecError> result = std::unexpected(ShareCodecError::BadLength);
    bool complete = true;
    for (std::size_t k = 0; k < RECORD_BYTES && complete; ++k) {
        const int position = table_for(k).find(tokens[k]);
        if (position < 0) {
            complete = false;
        } else {
            bytes[k] = static_cast<std::uint8_t>(position);
        }
    }
    if (complete) {
        const int check = odd_table().find(tokens[RECORD_BYTES]);
        if (check < 0) {
            result = std::unexpected(ShareCodecError::BadLength);
        } else if (static_cast<std::uint8_t>(check) != crc8(bytes.bytes())) {
            result = std::unexpected(ShareCodecError::BadCrc);
        } else {
            result = ShareRecord(bytes.bytes());
        }
    }
    return result;
}

} // namespace zorv_core::recovery
