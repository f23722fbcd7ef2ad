#pragma once
// The word form of a share: 46 words of the PGP word lists. Record byte k is the word at position
// (byte value) of the even list when k is even and of the odd list when k is odd; the 46th word is
// the odd-list word at position crc8(record).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "zorv/core/recovery/share_codec_error.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::recovery {

inline constexpr std::size_t LIST_WORDS = 256;
inline constexpr std::size_t CARD_WORDS = RECORD_BYTES + 1;

using WordList = std::array<std::string_view, LIST_WORDS>;

// Splits an embedded list text into its 256 words: lines end at a line feed, a carriage return
// before it is dropped, empty lines are skipped. Any other count stops the process: the lists are
// part of the program, not input.
[[nodiscard]] WordList parse_word_list(std::string_view text);

// The two embedded lists in their published capitalisation, parsed once per process on first use.
[[nodiscard]] const WordList& even_words();
[[nodiscard]] const WordList& odd_words();

// The lower-case word that stands for `value` at record position `position` (0..44).
[[nodiscard]] std::string_view data_word(std::size_t position, std::uint8_t value);
// The lower-case checksum word of a record.
[[nodiscard]] std::string_view checksum_word(std::span<const std::uint8_t, RECORD_BYTES> record);

// The card text: 46 lower-case words joined by single spaces.
[[nodiscard]] zorv_crypto::SecretString render_words(std::span<const std::uint8_t, RECORD_BYTES> record);

// Reads 46 tokens back into a record. Each token is compared ASCII case-insensitively with the
// list of its position; a token not in that list (also a word of the other list) or a checksum
// token not in the odd list is BadLength, a checksum word that does not match crc8 is BadCrc.
// The record checks (CRC-32, bounds) are left to the caller.
[[nodiscard]] std::expected<ShareRecord, ShareCodecError>
decode_words(std::span<const std::string_view, CARD_WORDS> tokens);

} // namespace zorv_core::recovery
