#include "zorv/core/format/generation.hpp"

#include <algorithm>

#include "zorv/crypto/rng.hpp"

namespace zorv_core::format {

namespace ct = zorv_crypto::ct;

namespace {
// Whether bytes [offset, offset + len) of region `index` lie inside a file of `size` bytes. Safe for
// any bucket value, however large.
bool region_part_inside(std::size_t size, std::uint64_t bucket, std::size_t index,
                        std::uint64_t len) noexcept {
    if (index >= REGION_COUNT || size < REGIONS_OFFSET) return false;
    const std::uint64_t room = size - REGIONS_OFFSET;
    if (index != 0 && bucket > room / index) return false;
    const std::uint64_t start = bucket * index;
    return len <= room - start;
}
} // namespace

Generation random_generation() noexcept {
    Generation g{};
    zorv_crypto::rng::fill(g);
    return g;
}

ct::Choice generation_eq(const Generation& a, const Generation& b) noexcept {
    return ct::bytes_eq(a, b);
}

Generation region_generation(std::span<const std::uint8_t> file, std::uint64_t bucket,
                             std::size_t index) noexcept {
    Generation g{};
    if (region_part_inside(file.size(), bucket, index, GENERATION_BYTES)) {
        const auto from = file.begin() + static_cast<std::ptrdiff_t>(region_offset(bucket, index));
        std::copy_n(from, GENERATION_BYTES, g.begin());
    }
    return g;
}

ct::Choice generation_check(std::span<const std::uint8_t> file, std::uint64_t bucket) noexcept {
    // Presence depends only on the file length and the bucket, both public.
    for (std::size_t i = 0; i < REGION_COUNT; ++i) {
        if (!region_part_inside(file.size(), bucket, i, GENERATION_BYTES)) return ct::make(0);
    }
    const Generation first = region_generation(file, bucket, 0);
    ct::Choice all = ct::make(1);
    for (std::size_t i = 1; i < REGION_COUNT; ++i) {
        all = ct::ct_and(all, generation_eq(first, region_generation(file, bucket, i)));
    }
    return all;
}

} // namespace zorv_core::format
