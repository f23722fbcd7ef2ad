#include "zorv/core/recovery/share_record.hpp"

#include "zorv/core/le.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::recovery {

ShareRecord ShareRecord::build(const Share& share, std::uint32_t vault_hint) noexcept {
    ShareRecord r;
    r.bytes_[0] = RECORD_VERSION;
    r.bytes_[1] = share.index;
    r.bytes_[2] = share.threshold;
    r.bytes_[3] = share.total;
    r.bytes_[4] = 0;
    le::write_u32(r.bytes_.mutable_bytes(), RECORD_HINT_OFFSET, vault_hint);
    const auto value = share.value.bytes();
    for (std::size_t j = 0; j < value.size(); ++j)
        r.bytes_[RECORD_VALUE_OFFSET + j] = value[j];
    le::write_u32(r.bytes_.mutable_bytes(), RECORD_CRC_OFFSET, crc32(r.bytes().first(RECORD_CRC_OFFSET)));
    return r;
}

std::uint32_t ShareRecord::vault_hint() const noexcept {
    return le::read_u32(bytes(), RECORD_HINT_OFFSET);
}

std::uint32_t crc32(std::span<const std::uint8_t> data) noexcept {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::uint8_t crc8(std::span<const std::uint8_t> data) noexcept {
    unsigned crc = 0;
    for (const std::uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = ((crc << 1) ^ (0x07u & (0u - ((crc >> 7) & 1u)))) & 0xFFu;
    }
    return static_cast<std::uint8_t>(crc);
}

std::expected<void, ShareCodecError> check_record(std::span<const std::uint8_t, RECORD_BYTES> r) noexcept {
    if (crc32(r.first(RECORD_CRC_OFFSET)) != le::read_u32(r, RECORD_CRC_OFFSET)) {
        return std::unexpected(ShareCodecError::BadCrc);
    }
    const std::uint8_t index = r[1], k = r[2], n = r[3];
    if (r[0] != RECORD_VERSION || n > MAX_SHARES || k > n || k < MIN_THRESHOLD || index < 1 || index > n) {
        return std::unexpected(ShareCodecError::BadThreshold);
    }
    return {};
}

std::expected<Share, ShareCodecError> to_share(const ShareRecord& record) noexcept {
    const std::uint8_t n = record.total();
    if (n > MAX_SHARES || record.index() < 1 || record.index() > n) {
        return std::unexpected(ShareCodecError::BadThreshold);
    }
    return Share{record.index(), record.threshold(), n, zorv_crypto::keys::ShamirShare(record.value())};
}

std::expected<std::vector<Share>, ShareCodecError> to_shares(std::span<const ShareRecord> records) {
    std::vector<Share> shares; // each value wipes itself when the vector is dropped on failure
    shares.reserve(records.size());
    for (const ShareRecord& r : records) {
        auto share = to_share(r);
        if (!share) return std::unexpected(share.error());
        shares.push_back(std::move(*share));
    }
    return shares;
}

} // namespace zorv_core::recovery
