#include "zorv/core/format/region_plaintext.hpp"

#include <algorithm>

#include "zorv/core/format/layout.hpp"
#include "zorv/core/le.hpp"
#include "zorv/crypto/ct.hpp"

namespace zorv_core::format {

std::expected<zorv_crypto::SecretBytes, FormatError>
build_region_plaintext(std::uint64_t bucket, std::span<const std::uint8_t> payload) {
    if (!is_bucket(bucket)) {
        return std::unexpected(FormatError::BadBucket);
    }
    if (payload.size() > max_payload(bucket)) {
        return std::unexpected(FormatError::LenPrefixOutOfBounds);
    }
    zorv_crypto::SecretBytes out(static_cast<std::size_t>(region_plaintext_size(bucket)), 0);
    le::write_u32(out, 0, static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + LENGTH_PREFIX_BYTES);
    return out;
}

std::expected<std::span<const std::uint8_t>, FormatError>
read_region_plaintext(std::span<const std::uint8_t> plaintext, std::uint64_t bucket) noexcept {
    if (!is_bucket(bucket)) {
        return std::unexpected(FormatError::BadBucket);
    }
    if (plaintext.size() != region_plaintext_size(bucket)) {
        return std::unexpected(FormatError::BadLength);
    }
    const std::uint32_t len = le::read_u32(plaintext, 0);
    if (len > max_payload(bucket)) {
        return std::unexpected(FormatError::LenPrefixOutOfBounds);
    }
    // OR together every byte at or after the payload's end, selected by a mask rather than by where
    // the loop starts. Sizes are far below 2^63, so (i - end) has its top bit set exactly when i < end.
    const std::size_t end = LENGTH_PREFIX_BYTES + len;
    std::uint8_t tail = 0;
    for (std::size_t i = LENGTH_PREFIX_BYTES; i < plaintext.size(); ++i) {
        const auto after = static_cast<std::uint8_t>(((i - end) >> 63) ^ 1u);
        tail = static_cast<std::uint8_t>(tail | (plaintext[i] & static_cast<std::uint8_t>(0u - after)));
    }
    if (zorv_crypto::ct::barrier(tail) != 0) {
        return std::unexpected(FormatError::PayloadDecode);
    }
    return plaintext.subspan(LENGTH_PREFIX_BYTES, len);
}

} // namespace zorv_core::format
