#include "zorv/core/format/region_plaintext.hpp"

#include <algorithm>
#include <cstring>

#include "zorv/core/format/layout.hpp"
#include "zorv/core/le.hpp"
#include "zorv/crypto/ct.hpp"

namespace zorv_core::format {

std::expected<void, FormatError> lay_region_plaintext(std::uint64_t bucket, std::span<const std::uint8_t> payload,
                                                     std::span<std::uint8_t> out) noexcept {
    if (!is_bucket(bucket)) {
        return std::unexpected(FormatError::BadBucket);
    }
    if (payload.size() > max_payload(bucket)) {
        return std::unexpected(FormatError::LenPrefixOutOfBounds);
    }
    if (out.size() != region_plaintext_size(bucket)) {
        return std::unexpected(FormatError::BadLength);
    }
    le::write_u32(out, 0, static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + LENGTH_PREFIX_BYTES);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(LENGTH_PREFIX_BYTES + payload.size()), out.end(),
              std::uint8_t{0});
    return {};
}

std::expected<zorv_crypto::SecretBytes, FormatError>
build_region_plaintext(std::uint64_t bucket, std::span<const std::uint8_t> payload) {
    if (!is_bucket(bucket)) {
        return std::unexpected(FormatError::BadBucket);
    }
    zorv_crypto::SecretBytes out(static_cast<std::size_t>(region_plaintext_size(bucket)), 0);
    if (auto laid = lay_region_plaintext(bucket, payload, out); !laid) return std::unexpected(laid.error());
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
    // the scan starts: sixteen bytes at a time in vector registers, then the last few one by one. Sizes
    // are far below 2^63, so a difference of two of them has its top bit set exactly when it is negative.
    const std::size_t end = LENGTH_PREFIX_BYTES + len;
    const std::size_t size = plaintext.size();
    std::uint64_t tail = 0;
    std::size_t i = LENGTH_PREFIX_BYTES;
    {
        using Lanes = std::uint8_t __attribute__((vector_size(16)));
        const Lanes lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        Lanes seen{};
        for (; i + 16 <= size; i += 16) {
            Lanes chunk;
            std::memcpy(&chunk, plaintext.data() + i, 16);
            // before = how many leading bytes of this chunk lie before `end`, clamped to 0 .. 16
            // without a branch; lanes from `before` on are kept.
            const std::uint64_t d = static_cast<std::uint64_t>(end) - i;
            const std::uint64_t not_negative = (d >> 63) - 1;
            const std::uint64_t clamped_low = d & not_negative;
            const std::uint64_t over = ((16 - clamped_low) >> 63) - 1;
            const auto before = static_cast<std::uint8_t>((clamped_low & over) | (16 & ~over));
            const Lanes kept = reinterpret_cast<Lanes>(lane >= before);
            seen |= chunk & kept;
        }
        std::uint64_t halves[2];
        std::memcpy(halves, &seen, sizeof halves);
        tail = halves[0] | halves[1];
    }
    for (; i < size; ++i) {
        const auto after = static_cast<std::uint64_t>(((i - end) >> 63) ^ 1u);
        tail |= static_cast<std::uint64_t>(plaintext[i]) & (0 - after);
    }
    const auto nonzero = static_cast<std::uint8_t>((tail | (0 - tail)) >> 63);
    if (zorv_crypto::ct::barrier(nonzero) != 0) {
        return std::unexpected(FormatError::PayloadDecode);
    }
    return plaintext.subspan(LENGTH_PREFIX_BYTES, len);
}

} // namespace zorv_core::format
