#include "zorv/core/le.hpp"

namespace zorv_core::le {

namespace {
template <class T>
T read_n(std::span<const std::uint8_t> b, std::size_t off) noexcept {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | static_cast<T>(static_cast<T>(b[off + i]) << (8 * i)));
    return v;
}
template <class T>
void write_n(std::span<std::uint8_t> b, std::size_t off, T v) noexcept {
    for (std::size_t i = 0; i < sizeof(T); ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
} // namespace

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t off) noexcept { return read_n<std::uint16_t>(b, off); }
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t off) noexcept { return read_n<std::uint32_t>(b, off); }
std::uint64_t read_u64(std::span<const std::uint8_t> b, std::size_t off) noexcept { return read_n<std::uint64_t>(b, off); }
void write_u16(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) noexcept { write_n(b, off, v); }
void write_u32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) noexcept { write_n(b, off, v); }
void write_u64(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v) noexcept { write_n(b, off, v); }

} // namespace zorv_core::le
