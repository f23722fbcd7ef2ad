#pragma once
// Little-endian integers: the byte order of the vault file, key slots, regions, sidecar and share records.

#include <cstdint>
#include <span>

namespace zorv_core::le {

[[nodiscard]] std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t off) noexcept;
[[nodiscard]] std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t off) noexcept;
[[nodiscard]] std::uint64_t read_u64(std::span<const std::uint8_t> b, std::size_t off) noexcept;
void write_u16(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) noexcept;
void write_u32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) noexcept;
void write_u64(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v) noexcept;

} // namespace zorv_core::le
