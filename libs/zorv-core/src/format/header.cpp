#include "zorv/core/format/header.hpp"

#include <algorithm>

#include "zorv/core/le.hpp"

namespace zorv_core::format {

namespace {
constexpr std::size_t VERSION_OFFSET = 8;
constexpr std::size_t FLAGS_OFFSET = 10;
constexpr std::size_t MEMORY_OFFSET = 12;
constexpr std::size_t PASSES_OFFSET = 16;
constexpr std::size_t LANES_OFFSET = 20;
constexpr std::size_t SALT_OFFSET = 24;
constexpr std::size_t BUCKET_OFFSET = 40;

bool params_in_range(const zorv_crypto::kdf::KdfParams& p) noexcept {
    return p.memory_kib >= KDF_FLOOR.memory_kib && p.memory_kib <= KDF_MAX_MEMORY_KIB &&
           p.passes >= KDF_FLOOR.passes && p.passes <= KDF_MAX_PASSES && p.lanes >= KDF_FLOOR.lanes;
}
} // namespace

std::expected<Header, FormatError> parse_header(HeaderView bytes) noexcept {
    if (!std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin())) {
        return std::unexpected(FormatError::BadMagic);
    }
    if (le::read_u16(bytes, VERSION_OFFSET) != VERSION) {
        return std::unexpected(FormatError::BadVersion);
    }
    if (le::read_u16(bytes, FLAGS_OFFSET) != 0) {
        return std::unexpected(FormatError::NonZeroFlags);
    }
    Header h;
    h.kdf.memory_kib = le::read_u32(bytes, MEMORY_OFFSET);
    h.kdf.passes = le::read_u32(bytes, PASSES_OFFSET);
    h.kdf.lanes = le::read_u32(bytes, LANES_OFFSET);
    if (!params_in_range(h.kdf)) {
        return std::unexpected(FormatError::ParamsBelowFloor);
    }
    h.bucket = le::read_u64(bytes, BUCKET_OFFSET);
    if (!is_bucket(h.bucket)) {
        return std::unexpected(FormatError::BadBucket);
    }
    std::copy_n(bytes.begin() + SALT_OFFSET, h.salt.size(), h.salt.begin());
    return h;
}

std::expected<HeaderBytes, FormatError>
build_header(const zorv_crypto::kdf::KdfParams& kdf,
             std::span<const std::uint8_t, zorv_crypto::kdf::SALT_BYTES> salt,
             std::uint64_t bucket) noexcept {
    HeaderBytes out{};
    std::copy(MAGIC.begin(), MAGIC.end(), out.begin());
    le::write_u16(out, VERSION_OFFSET, VERSION);
    le::write_u16(out, FLAGS_OFFSET, 0);
    le::write_u32(out, MEMORY_OFFSET, kdf.memory_kib);
    le::write_u32(out, PASSES_OFFSET, kdf.passes);
    le::write_u32(out, LANES_OFFSET, kdf.lanes);
    std::copy(salt.begin(), salt.end(), out.begin() + SALT_OFFSET);
    le::write_u64(out, BUCKET_OFFSET, bucket);
    if (auto parsed = parse_header(out); !parsed) {
        return std::unexpected(parsed.error());
    }
    return out;
}

HeaderBytes with_bucket(HeaderView header, std::uint64_t bucket) noexcept {
    HeaderBytes out{};
    std::copy(header.begin(), header.end(), out.begin());
    le::write_u64(out, BUCKET_OFFSET, bucket);
    return out;
}

std::uint32_t vault_hint(std::span<const std::uint8_t, zorv_crypto::kdf::SALT_BYTES> salt) noexcept {
    return le::read_u32(salt, 0);
}

} // namespace zorv_core::format
