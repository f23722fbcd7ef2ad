#pragma once
// The printable result of a split: one card text per share, and the card records built from them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorv/crypto/secret.hpp"

namespace zorv_core::recovery {

inline constexpr std::size_t CARD_DATA_WORDS = 45;

// One printable card. Every word is secret and wipes its characters over its whole capacity when
// the card is dropped. The fields are public so that the words can be moved on, not copied.
struct ShareCard {
    std::uint8_t index = 0;                                       // 1 to total
    std::uint8_t total = 0;                                       // N
    std::uint8_t threshold = 0;                                   // K
    std::array<zorv_crypto::SecretString, CARD_DATA_WORDS> words; // lower case, record bytes 0..44
    zorv_crypto::SecretString checksum_word;                      // lower case
};

// The card texts of one split, share 1 first: each 46 lower-case words separated by single spaces.
class RenderedShares {
public:
    RenderedShares() = default;
    explicit RenderedShares(std::vector<zorv_crypto::SecretString> texts) noexcept
        : texts_(std::move(texts)) {}
    RenderedShares(const RenderedShares&) = delete;
    RenderedShares& operator=(const RenderedShares&) = delete;
    RenderedShares(RenderedShares&&) noexcept = default;
    RenderedShares& operator=(RenderedShares&&) noexcept = default;
    ~RenderedShares() = default;

    [[nodiscard]] std::span<const zorv_crypto::SecretString> texts() const noexcept { return texts_; }
    [[nodiscard]] std::size_t size() const noexcept { return texts_.size(); }

    // One card per text, in the same order. A text of our own split always decodes; one that does
    // not stops the process ("a rendered card always decodes").
    [[nodiscard]] std::vector<ShareCard> cards() const;

private:
    std::vector<zorv_crypto::SecretString> texts_;
};

} // namespace zorv_core::recovery
