#include "zorv/core/recovery/rendered_shares.hpp"

#include "zorv/core/fatal.hpp"
#include "zorv/core/recovery/share_codec.hpp"
#include "zorv/core/recovery/words.hpp"

namespace zorv_core::recovery {

std::vector<ShareCard> RenderedShares::cards() const {
    std::vector<ShareCard> cards;
    cards.reserve(texts_.size());
    for (const zorv_crypto::SecretString& text : texts_) {
        auto record = decode(text.view());
        if (!record) zorv_core::fatal("a rendered card always decodes");
        const auto bytes = record->bytes();
        ShareCard& card = cards.emplace_back();
        card.index = record->index();
        card.total = record->total();
        card.threshold = record->threshold();
        for (std::size_t k = 0; k < CARD_DATA_WORDS; ++k)
            card.words[k].assign(data_word(k, bytes[k]));
        card.checksum_word.assign(checksum_word(bytes));
    }
    return cards;
}

} // namespace zorv_core::recovery
