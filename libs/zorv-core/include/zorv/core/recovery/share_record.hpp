#pragma once
// The 45-byte share record, the unit that every text form of a recovery share encodes:
//
//   0 version (1) | 1 index | 2 threshold K | 3 total N | 4 reserved (0) | 5..8 vault hint |
//   9..40 share value | 41..44 CRC-32 of bytes 0..40, little-endian

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "zorv/core/recovery/shamir.hpp"
#include "zorv/core/recovery/share_codec_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::recovery {

inline constexpr std::size_t RECORD_BYTES = 45;
inline constexpr std::size_t RECORD_CRC_OFFSET = 41;
inline constexpr std::size_t RECORD_HINT_OFFSET = 5;
inline constexpr std::size_t RECORD_VALUE_OFFSET = 9;
inline constexpr std::uint8_t RECORD_VERSION = 1;

// The 45 record bytes in memory; move-only, and wiped when dropped or moved from.
class ShareRecord {
public:
    ShareRecord() noexcept = default;
    explicit ShareRecord(std::span<const std::uint8_t, RECORD_BYTES> bytes) noexcept : bytes_(bytes) {}

    // A complete record for one share: version 1, reserved 0, and the CRC-32 filled in.
    [[nodiscard]] static ShareRecord build(const Share& share, std::uint32_t vault_hint) noexcept;

    [[nodiscard]] std::span<const std::uint8_t, RECORD_BYTES> bytes() const noexcept { return bytes_.bytes(); }
    [[nodiscard]] std::uint8_t version() const noexcept { return bytes_[0]; }
    [[nodiscard]] std::uint8_t index() const noexcept { return bytes_[1]; }
    [[nodiscard]] std::uint8_t threshold() const noexcept { return bytes_[2]; }
    [[nodiscard]] std::uint8_t total() const noexcept { return bytes_[3]; }
    // Record bytes 5..8 as they are stored, equal to salt bytes 0..3 of the vault they belong to.
    [[nodiscard]] std::span<const std::uint8_t, 4> hint_bytes() const noexcept {
        return bytes().subspan<RECORD_HINT_OFFSET, 4>();
    }
    // The same four bytes read little-endian; 0 means the share names no vault.
    [[nodiscard]] std::uint32_t vault_hint() const noexcept;
    [[nodiscard]] std::span<const std::uint8_t, 32> value() const noexcept {
        return bytes().subspan<RECORD_VALUE_OFFSET, 32>();
    }

private:
    zorv_crypto::SecretArray<RECORD_BYTES> bytes_;
};

// CRC-32/ISO-HDLC: reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF.
[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> data) noexcept;

// CRC-8/SMBUS: polynomial 0x07, initial 0, no reflection, no final XOR. Taken over all 45 record
// bytes it is the position of a card's checksum word in the odd list.
[[nodiscard]] std::uint8_t crc8(std::span<const std::uint8_t> data) noexcept;

// The checks every decoded record passes, in this order: the stored CRC-32 matches (else BadCrc);
// version 1, N <= 10, 2 <= K <= N and 1 <= index <= N (else BadThreshold). The reserved byte and
// the vault hint are not checked.
[[nodiscard]] std::expected<void, ShareCodecError>
check_record(std::span<const std::uint8_t, RECORD_BYTES> record) noexcept;

// A record as a share: N <= 10 and 1 <= index <= N, else BadThreshold; K is left to combine.
[[nodiscard]] std::expected<Share, ShareCodecError> to_share(const ShareRecord& record) noexcept;

// Converts in order and stops at the first record that fails; the shares made so far are wiped.
[[nodiscard]] std::expected<std::vector<Share>, ShareCodecError>
to_shares(std::span<const ShareRecord> records);

} // namespace zorv_core::recovery
