#pragma once
// The generation: 16 random bytes at the start of every region, the same in all four regions of a file
// and new with every full save. Regions bind it into their associated data, so a region from another
// save of the same vault does not open in this one.

#include <array>
#include <cstdint>
#include <span>

#include "zorv/core/format/layout.hpp"
#include "zorv/crypto/ct.hpp"

namespace zorv_core::format {

using Generation = std::array<std::uint8_t, GENERATION_BYTES>;

[[nodiscard]] Generation random_generation() noexcept;

// All 16 bytes compared, no early exit.
[[nodiscard]] zorv_crypto::ct::Choice generation_eq(const Generation& a, const Generation& b) noexcept;

// The generation bytes of region `index` of a file with bucket R; 16 zero bytes when they lie outside
// the file.
[[nodiscard]] Generation region_generation(std::span<const std::uint8_t> file, std::uint64_t bucket,
                                           std::size_t index) noexcept;

// 1 only when the file holds the generation bytes of all four regions and all four equal region 0's.
[[nodiscard]] zorv_crypto::ct::Choice generation_check(std::span<const std::uint8_t> file,
                                                       std::uint64_t bucket) noexcept;

} // namespace zorv_core::format
