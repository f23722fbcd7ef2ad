#include "zorv/core/recovery/share_codec.hpp"

#include <array>

#include "white_space.hpp"
#include "zorv/core/recovery/base32.hpp"
#include "zorv/core/recovery/words.hpp"

namespace zorv_core::recovery {

namespace {

// Splits at runs of white space. Returns the number of tokens, counting at most CARD_WORDS + 1;
// the first CARD_WORDS of them are stored.
std::size_t tokenize(std::string_view text, std::array<std::string_view, CARD_WORDS>& tokens) noexcept {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size() && count <= CARD_WORDS) {
        if (const std::size_t ws = detail::white_space_at(text, pos); ws != 0) {
            pos += ws;
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && detail::white_space_at(text, pos) == 0)
            ++pos;
        if (count < CARD_WORDS) tokens[count] = text.substr(start, pos - start);
        ++count;
    }
    return count;
}

} // namespace

std::expected<ShareRecord, ShareCodecError> decode(std::string_view text) {
    std::array<std::string_view, CARD_WORDS> tokens{};
    auto record = tokenize(text, tokens) == CARD_WORDS ? decode_words(tokens) : decode_symbols(text);
    if (!record) return record;
    if (auto checked = check_record(record->bytes()); !checked) {
        return std::unexpected(checked.error()); // the refused record wipes itself here
    }
    return record;
}

} // namespace zorv_core::recovery
